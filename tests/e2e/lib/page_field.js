// Waits until the page's search field holds a text, through the web engine's debugging port,
// and prints what the field and its results held last as JSON. For the scenarios that drive the
// app without this folder's harness (the Wayland sessions); it lives here for puppeteer-core.
//
//   node page_field.js PORT TEXT [SECONDS]      exit 0 when the field held TEXT with results

import puppeteer from 'puppeteer-core';

const [port, expected, seconds = '30'] = process.argv.slice(2);
const until = Date.now() + Number(seconds) * 1000;
let last = { query: null, results: 0 };
let browser = null;

while (Date.now() < until) {
  try {
    browser ??= await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
    const page = (await browser.pages()).find((p) => p.url().startsWith('shiye://app/'));
    if (page) {
      last = await page.evaluate(() => ({
        query: document.querySelector('#search-input')?.value ?? null,
        results: document.querySelectorAll('.result-item').length,
      }));
      if (last.query === expected && last.results > 0) break;
    }
  } catch {
    browser = null; // the engine is not listening yet, or went
  }
  await new Promise((resolve) => setTimeout(resolve, 200));
}
browser?.disconnect();
console.log(JSON.stringify(last));
process.exit(last.query === expected && last.results > 0 ? 0 : 1);
