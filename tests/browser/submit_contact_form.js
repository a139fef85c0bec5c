// Sends the plain contact form (no enctype: application/x-www-form-urlencoded) of each deployed
// page with headless chromium, as a visitor would:
//   node submit_contact_form.js JOB.json
// JOB: {targets: [{name, url, fields: {name: text}}]}. Prints JSON, one entry per target:
// {name, title, send_result, attach_result, upload_status}.
'use strict';

const fs = require('fs');
const { runWithChromium } = require('./launch_chromium');

runWithChromium(async (browser) => {
  const job = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const shown = [];
  const page = await browser.context.newPage();
  for (const target of job.targets) {
    await page.goto(target.url);
    const form = page.locator('#contact-form');
    await form.locator('[name="to"]').selectOption('office');
    for (const [name, text] of Object.entries(target.fields)) {
      await form.locator(`[name="${name}"]`).fill(text);
    }
    await form.locator('button[type=submit]').click();
    await page.waitForSelector('#send-result', { state: 'attached', timeout: 60000 });
    shown.push({
      name: target.name,
      title: await page.title(),
      send_result: await page.textContent('#send-result'),
      attach_result: await page.textContent('#attach-result'),
      upload_status: await page.textContent('#upload-status'),
    });
  }
  console.log(JSON.stringify(shown));
});
