// Uploads one file through the demo's form twice with headless chromium, as a user would.
//   node submit_demo_form.js BASE_URL FILE SCREENSHOTS_FOLDER
// Prints JSON: {first, second, message}; first and second are what each result page shows
// (send and attach results, ShowAttachments, ServerResponse, the session log, the link to the
// received message), message is what the first result page shows of the received message.
// Saves demo-form.png (the form filled in) and demo-result.png (the first result page).
'use strict';

const path = require('path');
const { runWithChromium } = require('./launch_chromium');

async function submit(page, baseUrl, file, subject, screenshots) {
  await page.goto(baseUrl);
  await page.fill('[name="name"]', 'Demo User');
  await page.fill('[name="email"]', 'user@demo.example');
  await page.fill('[name="subject"]', subject);
  await page.selectOption('[name="priority"]', '2');
  await page.setInputFiles('[name="upload"]', file);
  if (screenshots) {
    await page.screenshot({ path: path.join(screenshots, 'demo-form.png'), fullPage: true });
  }
  await page.click('button[type=submit]');
  await page.waitForSelector('#send-result', { state: 'attached', timeout: 60000 });
  // The HTML alternative is drawn in its frame once the frame has loaded.
  const frame = await page.$('iframe.html-part');
  if (frame) await (await frame.contentFrame()).waitForLoadState();
  if (screenshots) {
    await page.screenshot({ path: path.join(screenshots, 'demo-result.png'), fullPage: true });
    // A full-page capture leaves a frame of another origin out; the frame on its own shows it.
    if (frame) await frame.screenshot({ path: path.join(screenshots, 'demo-html-part.png') });
  }
  const text = async (selector) => ((await page.$(selector)) ? page.textContent(selector) : null);
  const link = await page.$('#message-link');
  return {
    send_result: await text('#send-result'),
    attach_result: await text('#attach-result'),
    attachments: await text('#attachments'),
    server_response: await text('#server-response'),
    file_name: await text('#file-name'),
    session_log: await text('#session-log'),
    message_link: link ? await link.getAttribute('href') : null,
    html_part: frame ? {
      sandbox: await frame.getAttribute('sandbox'),
      text: await (await frame.contentFrame()).evaluate(() => document.body.innerText),
    } : null,
    message: (await page.$('#received-message')) ? await page.evaluate(() => ({
      attachments: [...document.querySelectorAll('#message-attachments tr.attachment')].map(
        (row) => ({ name: row.querySelector('.name').textContent,
                    size: Number(row.querySelector('.size').textContent) })),
      headers: document.querySelector('#message-headers').textContent,
      text: document.querySelector('#message-text').textContent,
    })) : null,
  };
}

runWithChromium(async (browser) => {
  const [baseUrl, file, screenshots] = process.argv.slice(2);
  const page = await browser.context.newPage();
  const first = await submit(page, baseUrl, file, 'first upload', screenshots);
  let linked = null;
  if (first.message_link) {
    const response = await page.goto(new URL(first.message_link, baseUrl).href);
    linked = { status: response.status(), title: await page.title() };
  }
  const second = await submit(page, baseUrl, file, 'second upload', null);
  console.log(JSON.stringify({ first, second, linked }));
});
