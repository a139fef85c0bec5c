// busboy as a peer of the plain-form benchmark: reads an application/x-www-form-urlencoded body
// from standard input, as a Node server reads a request, and keeps each field's first value.
// Usage: node busboy_form.js COUNT ; prints JSON: the seconds from start to the parse's end and
// the bytes of the values of p0 .. pCOUNT-1.
'use strict';
const path = require('path');
const busboy = require(path.join(__dirname, 'node_modules', 'busboy'));

const count = Number(process.argv[2]);
const started = process.hrtime.bigint();
const parser = busboy({ headers: { 'content-type': 'application/x-www-form-urlencoded' },
                        limits: { fields: Infinity, fieldSize: Infinity } });
const fields = new Map();
parser.on('field', (name, value) => { if (!fields.has(name)) fields.set(name, value); });
parser.on('close', () => {
  let bytes = 0;
  for (let i = 0; i < count; i += 1) bytes += Buffer.byteLength(fields.get(`p${i}`) || '');
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  process.stdout.write(JSON.stringify({ parse_s: seconds, value_bytes: bytes }) + '\n');
});
process.stdin.pipe(parser);
