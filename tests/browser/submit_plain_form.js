// Fills and submits a form without enctype (the browser's application/x-www-form-urlencoded)
// with headless chromium. Usage:
//   node submit_plain_form.js FORM_URL FIELDS.json
// FIELDS.json maps a field's name to its text; the form at FORM_URL has an input or text area
// of each name and a submit button; the page it answers has an element #done.
'use strict';

const fs = require('fs');
const { runWithChromium } = require('./launch_chromium');

runWithChromium(async (browser) => {
  const [formUrl, fieldsPath] = process.argv.slice(2);
  const fields = JSON.parse(fs.readFileSync(fieldsPath, 'utf8'));
  const page = await browser.context.newPage();
  await page.goto(formUrl);
  for (const [name, text] of Object.entries(fields)) {
    await page.fill(`[name="${name}"]`, text);
  }
  await Promise.all([page.waitForSelector('#done'), page.click('button[type=submit]')]);
  console.log(await page.textContent('#done'));
});
