// Uploads one file through the demo's form twice with headless chromium, as a user would.
//   node submit_demo_form.js BASE_URL FILE SCREENSHOT.png
// Prints JSON: {first, second, message}; first and second are what each result page shows
// (send and attach results, ShowAttachments, ServerResponse, the link to the received message),
// message is the received-message page of the first upload (its attachments and headers).
// The first result page is saved as SCREENSHOT.png.
'use strict';

const { launchChromium } = require('./launch_chromium');

async function submit(page, baseUrl, file, subject) {
  await page.goto(baseUrl);
  await page.fill('[name="subject"]', subject);
  await page.selectOption('[name="priority"]', '2');
  await page.setInputFiles('[name="upload"]', file);
  await page.click('button[type=submit]');
  await page.waitForSelector('#send-result', { timeout: 60000 });
  const text = async (selector) => ((await page.$(selector)) ? page.textContent(selector) : null);
  const link = await page.$('#message-link');
  return {
    send_result: await text('#send-result'),
    attach_result: await text('#attach-result'),
    attachments: await text('#attachments'),
    server_response: await text('#server-response'),
    file_name: await text('#file-name'),
    message_link: link ? await link.getAttribute('href') : null,
  };
}

async function main() {
  const [baseUrl, file, screenshot] = process.argv.slice(2);
  const browser = await launchChromium();
  try {
    const page = await browser.context.newPage();
    const first = await submit(page, baseUrl, file, 'first upload');
    await page.screenshot({ path: screenshot, fullPage: true });
    let message = null;
    if (first.message_link) {
      await page.goto(new URL(first.message_link, baseUrl).href);
      message = await page.evaluate(() => ({
        attachments: [...document.querySelectorAll('#message-attachments tr.attachment')].map(
          (row) => ({ name: row.querySelector('.name').textContent,
                      size: Number(row.querySelector('.size').textContent) })),
        headers: document.querySelector('#message-headers').textContent,
        text: document.querySelector('#message-text').textContent,
      }));
    }
    const second = await submit(page, baseUrl, file, 'second upload');
    console.log(JSON.stringify({ first, second, message }));
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
