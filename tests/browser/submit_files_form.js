// Chooses several files in the form's <input type=file multiple> with headless chromium and
// submits it, as a user would.
//   node submit_files_form.js FORM_URL SUBJECT FILE...
// Prints JSON with what the result page shows: the attach and send results, the file count,
// UploadStatus and ShowAttachments.
'use strict';

const { runWithChromium } = require('./launch_chromium');

runWithChromium(async (browser) => {
  const [formUrl, subject, ...files] = process.argv.slice(2);
  const page = await browser.context.newPage();
  await page.goto(formUrl);
  await page.fill('[name="subject"]', subject);
  await page.setInputFiles('[name="upload"]', files);
  await page.click('button[type=submit]');
  await page.waitForSelector('#send-result', { state: 'attached', timeout: 60000 });
  const text = (selector) => page.textContent(selector);
  console.log(JSON.stringify({
    attach_result: await text('#attach-result'),
    send_result: await text('#send-result'),
    file_count: await text('#file-count'),
    upload_status: await text('#upload-status'),
    attachments: await text('#attachments'),
  }));
});
