// Starts Debian's chromium headless through playwright-core, with a new empty profile.
// Playwright cannot download a browser here, so the executable is $CHROMIUM or the chromium on
// PATH. launchChromium() returns {context, close}; close() ends the browser and removes the
// profile. runWithChromium(work) is how a script of this folder runs.
'use strict';

const { chromium } = require('playwright-core');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  try {
    return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
  } catch (error) {
    throw new Error('chromium not found: install Debian\'s chromium or set $CHROMIUM');
  }
}

async function launchChromium() {
  // A persistent context is Playwright's only way to name the profile folder; a fresh one
  // keeps earlier runs' state (cache, form history) out of the captures.
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'letterdove-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs `work(browser)` with a fresh Chromium and closes the browser afterwards. A failure is
// printed and ends the process with status 1, which the calling test reports with the output.
function runWithChromium(work) {
  (async () => {
    const browser = await launchChromium();
    try {
      await work(browser);
    } finally {
      await browser.close();
    }
  })().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

module.exports = { launchChromium, runWithChromium, chromiumPath };
