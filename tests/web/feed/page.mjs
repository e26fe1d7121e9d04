// Driving the feed page in Chromium: a paused clock so rotation timers fire
// only when a test moves time on, outside addresses cut off, and readers for
// what the history shows.

// Guatemala keeps UTC-6 all year.
export const gt = (date, time = '12:00') => new Date(`${date}T${time}:00-06:00`);

export const REFRESHED = 'orbia:promociones';

/**
 * Opens the page with its clock paused at `at` (page time; timers fire only
 * on page.clock.runFor). Requests leaving the loopback address are aborted
 * (embedded Canva/Google pages, outside images). Resolves once the first
 * promotions pass has finished, with that pass's event detail.
 */
export async function openFeed(browser, url, { at = gt('2026-11-04', '09:00'), page: given, init, initArg, cutOff = true } = {}) {
  const page = given || (await browser.newPage());
  // For the whole context, so pop-ups opened by the page are cut off too.
  // `cutOff: false` leaves the browser's HTTP cache on, which routing turns off.
  if (cutOff) await page.context().route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
  if (init) await page.addInitScript(init, initArg);
  // Installed a little earlier, since the installed clock runs until paused.
  await page.clock.install({ time: new Date(at.getTime() - 60000) });
  await page.clock.pauseAt(at);
  await page.addInitScript((name) => {
    window.__feedPasses = [];
    window.addEventListener(name, (e) => window.__feedPasses.push(e.detail));
  }, REFRESHED);
  await page.goto(url);
  await page.waitForFunction(() => window.__feedPasses && window.__feedPasses.length >= 1);
  return page;
}

/** Moves page time past the start-up cover (it leaves 2 s after the first load). */
export const passSplash = (page) => page.clock.runFor(2000);

/** Number of finished promotions passes so far. */
export const passCount = (page) => page.evaluate(() => window.__feedPasses.length);

/** Waits for pass number `n` (1-based) and answers its detail. */
export async function waitForPass(page, n) {
  await page.waitForFunction((k) => window.__feedPasses.length >= k, n);
  return page.evaluate((k) => window.__feedPasses[k - 1], n);
}

function readHistory(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#chat-history > *')].map((row) => {
      const text = row.querySelector('.msg-text');
      const img = row.querySelector('.msg-media img');
      const frame = row.querySelector('.msg-media iframe');
      return {
        id: row.dataset.promoId ?? null,
        kind: row.classList.contains('bot-message') ? 'bot' : row.classList.contains('user-message') ? 'user' : 'other',
        title: row.querySelector('.msg-text strong')?.textContent.trim() ?? null,
        text: text ? text.textContent.trim() : null,
        html: text ? text.innerHTML : null,
        image: img ? img.getAttribute('src') : null,
        imageClasses: img ? img.className : null,
        frame: frame ? frame.getAttribute('src') : null,
        menu: [...row.querySelectorAll('.action-menu-dropdown > *')].map((e) => ({
          label: e.textContent.trim(),
          title: e.title,
          href: e.getAttribute('href'),
          target: e.getAttribute('target'),
        })),
        hasMenu: !!row.querySelector('.action-menu'),
      };
    })
  );
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * What the history shows, oldest first, once it has stopped changing: a
 * message with an uploaded picture is placed when the picture is ready, a
 * moment after its turn, even on a paused page clock.
 */
export async function history(page) {
  let last = await readHistory(page);
  for (let i = 0; i < 25; i += 1) {
    await pause(80);
    const now = await readHistory(page);
    if (JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
  }
  return last;
}

export const historyIds = async (page) => (await history(page)).map((m) => m.id);
