// The start-up sequence under a controlled clock: first feed load, then the
// saved login, then the splash 1500 ms later (fade 500 ms); the feed reloads
// every 10 minutes from then on.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { buildPage, launchBrowser, serveStatic } from '../lib/browser.mjs';

let browser;
let site;

before(async () => {
  const dir = await buildPage({ entry: 'tests/web/fixtures/startup-harness.js', apiBase: 'http://127.0.0.1:9/orbia/api' });
  site = await serveStatic(dir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

async function openPaused() {
  const page = await browser.newPage();
  const t0 = Date.UTC(2026, 2, 1, 9, 0, 0);
  await page.clock.install({ time: t0 });
  await page.goto(site.url());
  await page.waitForFunction(() => window.startupLog && window.startupLog.length > 0);
  await page.clock.pauseAt(t0 + 60000);
  return page;
}

const splash = (page) =>
  page.$eval('#splash-screen', (el) => ({
    faded: el.classList.contains('opacity-0'),
    hidden: el.classList.contains('hidden'),
  }));
const log = (page) => page.evaluate(() => [...window.startupLog]);

describe('start-up sequence', () => {
  for (const outcome of ['succeeds', 'fails']) {
    it(`when the first feed load ${outcome}: login restore, then the splash 1500 ms later`, async () => {
      const page = await openPaused();
      await page.clock.runFor(10000);
      assert.deepEqual(await log(page), ['feed'], 'nothing else before the first load has finished');
      assert.deepEqual(await splash(page), { faded: false, hidden: false });

      await page.evaluate((ok) => window.releaseFeed(ok), outcome === 'succeeds');
      await page.waitForFunction(() => window.startupLog.length === 2);
      assert.deepEqual(await log(page), ['feed', 'login']);
      await page.clock.runFor(5000);
      assert.deepEqual(await splash(page), { faded: false, hidden: false }, 'the splash waits for the login restore');

      await page.evaluate(() => window.releaseLogin());
      await page.clock.runFor(1490);
      assert.deepEqual(await splash(page), { faded: false, hidden: false });
      await page.clock.runFor(20);
      assert.deepEqual(await splash(page), { faded: true, hidden: false });
      await page.clock.runFor(480); // 1990 ms after the restore
      assert.deepEqual(await splash(page), { faded: true, hidden: false });
      await page.clock.runFor(20);
      assert.deepEqual(await splash(page), { faded: true, hidden: true });
      await page.context().close();
    });
  }

  it('reloads the feed every 10 minutes once the first load has finished', async () => {
    const page = await openPaused();
    await page.clock.runFor(15 * 60000);
    assert.deepEqual(await log(page), ['feed'], 'no refresh while the first load is running');
    await page.evaluate(() => window.releaseFeed());
    await page.waitForFunction(() => window.startupLog.length === 2);
    await page.evaluate(() => window.releaseLogin());
    const feeds = async () => (await log(page)).filter((e) => e === 'feed').length;
    await page.clock.runFor(600000 - 1000);
    assert.equal(await feeds(), 1);
    await page.clock.runFor(2000);
    assert.equal(await feeds(), 2);
    await page.clock.runFor(600000);
    assert.equal(await feeds(), 3);
    await page.context().close();
  });
});
