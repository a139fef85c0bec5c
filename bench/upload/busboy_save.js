// busboy as a peer of the upload benchmark: reads a multipart body from standard input, as a
// Node server reads a request, and writes its file part to disk.
// Usage: node busboy_save.js CONTENT-TYPE FOLDER ; prints the seconds from the first byte read
// to the saved file's close.
'use strict';
const fs = require('fs');
const path = require('path');
const busboy = require(path.join(__dirname, 'node_modules', 'busboy'));

const [contentType, folder] = process.argv.slice(2);
const started = process.hrtime.bigint();
const parser = busboy({ headers: { 'content-type': contentType },
                        limits: { fileSize: Infinity, fieldSize: Infinity } });
let pending = 0;
let closed = false;
const finish = () => {
  if (!closed || pending > 0) return;
  process.stdout.write(`${Number(process.hrtime.bigint() - started) / 1e9}\n`);
};
parser.on('file', (name, stream, info) => {
  pending += 1;
  const out = fs.createWriteStream(path.join(folder, path.basename(info.filename)));
  out.on('close', () => { pending -= 1; finish(); });
  stream.pipe(out);
});
parser.on('field', () => {});
parser.on('close', () => { closed = true; finish(); });
process.stdin.pipe(parser);
