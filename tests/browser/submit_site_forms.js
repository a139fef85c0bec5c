// Uses the upload form of each deployed page with headless chromium, as a visitor would, and
// lets a page of another origin post to it, as an attacker's page would.
//   node submit_site_forms.js JOB.json
// JOB: {file, screenshots, targets: [{name, url, attack_url}]}; url is the page's form,
// attack_url a page on another origin that posts a form to the page as soon as it loads.
// Prints JSON, one entry per target: {name, form: {...what the result page shows, progress},
// attack: {status, refused}}. Saves SCREENSHOTS/NAME-form.png, NAME-result.png and
// NAME-attack.png (what the foreign page's post got).
'use strict';

const fs = require('fs');
const path = require('path');
const { runWithChromium } = require('./launch_chromium');

// Records how far the upload's progress went, in sessionStorage: the page's own script
// replaces the document with the answer once the upload is done.
function watchProgress() {
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (body) {
    this.upload.addEventListener('progress', (progress) => {
      if (progress.lengthComputable) {
        sessionStorage.setItem('progress', String(progress.loaded / progress.total));
        sessionStorage.setItem('bar', document.getElementById('progress').hidden ? 'hidden'
                                                                                : 'shown');
      }
    });
    return send.call(this, body);
  };
}

async function useForm(page, target, file, screenshots) {
  await page.goto(target.url);
  await page.evaluate(watchProgress);
  await page.selectOption('[name="to"]', 'office');
  await page.fill('[name="name"]', 'Browser Visitor');
  await page.fill('[name="email"]', 'visitor@browser.example');
  await page.fill('[name="subject"]', `browser upload through ${target.name}`);
  await page.selectOption('[name="priority"]', '2');
  await page.setInputFiles('[name="upload"]', file);
  await page.screenshot({ path: path.join(screenshots, `${target.name}-form.png`), fullPage: true });
  await page.click('button[type=submit]');
  await page.waitForSelector('#send-result', { state: 'attached', timeout: 60000 });
  await page.screenshot({ path: path.join(screenshots, `${target.name}-result.png`),
                          fullPage: true });
  const text = async (selector) => ((await page.$(selector)) ? page.textContent(selector) : null);
  return {
    send_result: await text('#send-result'),
    attach_result: await text('#attach-result'),
    file_name: await text('#file-name'),
    file_size: await text('#file-size'),
    server_response: await text('#server-response'),
    progress: Number(await page.evaluate(() => sessionStorage.getItem('progress'))),
    bar: await page.evaluate(() => sessionStorage.getItem('bar')),
  };
}

async function attack(page, target, screenshots) {
  const post = new URL('upload_mail', target.url).href;
  const answer = page.waitForResponse((response) => response.url() === post &&
                                      response.request().method() === 'POST');
  await page.goto(target.attack_url);
  const response = await answer;
  await page.waitForLoadState();
  await page.screenshot({ path: path.join(screenshots, `${target.name}-attack.png`) });
  return {
    status: response.status(),
    refused: (await page.$('#refused')) ? await page.textContent('#refused') : null,
  };
}

runWithChromium(async (browser) => {
  const job = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const shown = [];
  for (const target of job.targets) {
    const page = await browser.context.newPage();
    const form = await useForm(page, target, job.file, job.screenshots);
    const attacked = await attack(page, target, job.screenshots);
    await page.close();
    shown.push({ name: target.name, form, attack: attacked });
  }
  console.log(JSON.stringify(shown));
});
