// Uses a deployed page's forms with headless chromium as people and a bot do:
//   node submit_public_forms.js JOB.json
// JOB: {url, screenshots, posts: [{name, file, subject, trap}]}: each post fills the upload
// form (with `file` when given) and, when `trap` is set, also the field people never see, as a
// bot that fills in every field does. Prints JSON, one entry per post: {name, title, html,
// attach_result, send_result}; saves SCREENSHOTS/public-NAME.png.
'use strict';

const fs = require('fs');
const path = require('path');
const { runWithChromium } = require('./launch_chromium');

async function post(page, url, entry, screenshots) {
  await page.goto(url);
  const form = page.locator('#upload-form');
  await form.locator('[name="to"]').selectOption('office');
  await form.locator('[name="name"]').fill('Browser Visitor');
  await form.locator('[name="email"]').fill('visitor@browser.example');
  await form.locator('[name="subject"]').fill(entry.subject);
  if (entry.file) await form.locator('[name="upload"]').setInputFiles(entry.file);
  if (entry.trap) {
    await page.evaluate(() => {
      document.querySelector('#upload-form [name="website"]').value = 'http://spam.example';
    });
  }
  await form.locator('button[type=submit]').click();
  await page.waitForSelector('#send-result', { state: 'attached', timeout: 60000 });
  await page.screenshot({ path: path.join(screenshots, `public-${entry.name}.png`),
                          fullPage: true });
  return {
    name: entry.name,
    title: await page.title(),
    html: await page.content(),
    attach_result: await page.textContent('#attach-result'),
    send_result: await page.textContent('#send-result'),
  };
}

runWithChromium(async (browser) => {
  const job = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const shown = [];
  const page = await browser.context.newPage();
  for (const entry of job.posts) shown.push(await post(page, job.url, entry, job.screenshots));
  console.log(JSON.stringify(shown));
});
