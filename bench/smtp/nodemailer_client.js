// Peer client for run.py: sends COUNT messages with one attachment through nodemailer, each on a
// new connection, one after another, and prints the seconds the sends took.
//
//   node nodemailer_client.js PORT COUNT ATTACHMENT_PATH [CA_FILE [pool [USER]]]
//
// With CA_FILE, STARTTLS is required and the server verified against that authority. "pool"
// sends over nodemailer's pool (`pool: true`) of one connection that is never renewed, as one
// kept connection; USER authenticates with the password in LETTERDOVE_PASSWORD.
'use strict';
const fs = require('fs');
const path = require('path');
const nodemailer = require('nodemailer');

async function main() {
  const [port, count, attachment, ca, pool, user] = process.argv.slice(2);
  const security = ca ? {requireTLS: true, tls: {ca: fs.readFileSync(ca), minVersion: 'TLSv1.2'}}
                      : {ignoreTLS: true};
  const pooling = pool === 'pool' ? {pool: true, maxConnections: 1, maxMessages: Infinity}
                                  : {pool: false};
  const auth = user ? {auth: {user, pass: process.env.LETTERDOVE_PASSWORD || ''}} : {};
  const transport = nodemailer.createTransport({
    host: '127.0.0.1', port: Number(port), secure: false, ...pooling, ...security, ...auth,
  });
  const start = process.hrtime.bigint();
  for (let i = 0; i < Number(count); i++) {
    await transport.sendMail({
      from: '"Sender" <sender@letterdove.test>',
      to: '"Rcpt" <rcpt@letterdove.test>',
      subject: 'Benchmark ' + i,
      text: 'A benchmark message with one attachment.\r\n\r\n\r\nLetterdove\r\n',
      attachments: [{filename: path.basename(attachment), path: attachment}],
    });
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  transport.close();
  console.log(`seconds=${seconds.toFixed(6)} sent=${count} failed=0`);
}

main().catch((error) => { console.error(error); process.exit(1); });
