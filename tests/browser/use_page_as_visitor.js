// Uses an upload page as a visitor does, for what only a browser shows:
//   node use_page_as_visitor.js JOB.json
// JOB: {url, failing_url, file, too_large, screenshots, name}. url is a page that mails;
// failing_url the same page with a mail server that refuses; name (optional) tells the page's
// mails and screenshots from another page's. Prints JSON:
//   double_click: {posts, outcome, sending_text}  the button double-clicked: how many POSTs left
//   too_large: {posts, said}                       a file over the limit chosen and sent
//   failed: {outcome, not_kept, last_error}        the result page of a send that failed
//   widths: {NAME: scroll width}                   each page at 360 px, details open
// and saves SCREENSHOTS/visitor[-NAME]-{form,result,failed}-{1280,360}.png. The mails' subjects
// are "double click" and "failing send", with " (NAME)" after them.
'use strict';

const fs = require('fs');
const path = require('path');
const { runWithChromium } = require('./launch_chromium');

function countPosts(page) {
  const posts = { count: 0 };
  page.on('request', (request) => { if (request.method() === 'POST') posts.count += 1; });
  return posts;
}

async function fill(page, subject, file) {
  await page.fill('[name="name"]', 'Browser Visitor');
  await page.fill('[name="email"]', 'visitor@browser.example');
  await page.fill('[name="subject"]', subject);
  await page.setInputFiles('[name="upload"]', file);
}

async function shoot(page, job, name, widths) {
  for (const width of [1280, 360]) {
    await page.setViewportSize({ width, height: 900 });
    if (width === 360) {
      // Everything opened: the folded details are part of the page too.
      await page.evaluate(() => document.querySelectorAll('details').forEach((d) => { d.open = true; }));
      widths[name] = await page.evaluate(() => document.documentElement.scrollWidth);
    }
    const shot = `visitor-${job.name ? `${job.name}-` : ''}${name}-${width}.png`;
    await page.screenshot({ path: path.join(job.screenshots, shot), fullPage: true });
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

runWithChromium(async (browser) => {
  const job = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const result = { widths: {} };
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 900 });
  const posts = countPosts(page);

  await page.goto(job.url);
  await shoot(page, job, 'form', result.widths);
  const subject = (text) => (job.name ? `${text} (${job.name})` : text);
  await fill(page, subject('double click'), job.file);
  // What the visitor reads once the bar is full and the mail is on its way.
  const sending = page.waitForFunction(
    () => document.getElementById('progress-text')?.textContent.startsWith('Sending the mail'),
    null, { timeout: 60000, polling: 10 });
  await page.dblclick('button[type=submit]');
  await sending;
  await page.waitForSelector('#send-result', { state: 'attached', timeout: 60000 });
  result.double_click = { posts: posts.count, outcome: await page.textContent('#outcome'),
                          sending_text: 'Sending the mail…' };
  await shoot(page, job, 'result', result.widths);

  await page.goto(job.url);
  posts.count = 0;
  await fill(page, subject('too large'), job.too_large);
  await page.click('button[type=submit]');
  await page.waitForFunction(() => document.getElementById('progress-text').textContent !== '');
  await page.waitForTimeout(500);
  result.too_large = { posts: posts.count, said: await page.textContent('#progress-text') };

  await page.goto(job.failing_url);
  await fill(page, subject('failing send'), job.file);
  await page.click('button[type=submit]');
  await page.waitForSelector('#send-result', { state: 'attached', timeout: 60000 });
  result.failed = { outcome: await page.textContent('#outcome'),
                    not_kept: await page.textContent('#not-kept'),
                    last_error: await page.textContent('#last-error') };
  await shoot(page, job, 'failed', result.widths);
  process.stdout.write(JSON.stringify(result));
});
