// Submits capture forms with headless chromium. Usage:
//   node capture_chromium.js BASE_URL PLAN.json
// PLAN.json is a list of {capture, fill: {field: text}, files: {field: path}}; for each, the
// form BASE_URL/form/<capture> is opened, filled and submitted, and the saved page awaited.
'use strict';

const fs = require('fs');
const { runWithChromium } = require('./launch_chromium');

runWithChromium(async (browser) => {
  const [baseUrl, planPath] = process.argv.slice(2);
  const plan = JSON.parse(fs.readFileSync(planPath, 'utf8'));
  const page = await browser.context.newPage();
  for (const step of plan) {
    await page.goto(`${baseUrl}/form/${step.capture}`);
    for (const [field, text] of Object.entries(step.fill || {})) {
      await page.fill(`[name="${field}"]`, text);
    }
    for (const [field, file] of Object.entries(step.files || {})) {
      await page.setInputFiles(`[name="${field}"]`, file);
    }
    await Promise.all([page.waitForSelector('#saved'), page.click('button[type=submit]')]);
    console.log(await page.textContent('#saved'));
  }
});
