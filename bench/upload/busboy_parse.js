// Parses a multipart body file with busboy, as a peer for the upload benchmark.
// Usage: node busboy_parse.js BODY-FILE CONTENT-TYPE ; prints the seconds the parse took.
'use strict';
const fs = require('fs');
const path = require('path');
const busboy = require(path.join(__dirname, 'node_modules', 'busboy'));

const [file, contentType] = process.argv.slice(2);
const body = fs.readFileSync(file);
const started = process.hrtime.bigint();
const parser = busboy({ headers: { 'content-type': contentType },
                        limits: { fileSize: Infinity, fieldSize: Infinity } });
let fileBytes = 0;
parser.on('file', (name, stream) => { stream.on('data', (d) => { fileBytes += d.length; }); });
parser.on('field', () => {});
parser.on('close', () => {
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  process.stdout.write(`${seconds} ${fileBytes}\n`);
});
// Fed in 64 KiB pieces, as a socket would hand it over.
for (let at = 0; at < body.length; at += 65536) parser.write(body.subarray(at, at + 65536));
parser.end();
