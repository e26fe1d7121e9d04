// A feed message's entry inside the real program's WebKitGTK (Xvfb +
// openbox), against the real orbia-server on the built-in loopback
// addresses (the suite runs in a private network namespace). Once the
// history scrolls, an entering message keeps its full height while its row
// clips the bubble, and the row stops clipping once the bubble is at rest; a
// message is placed with its picture already loaded.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startDesktop } from '../lib/display.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { launchHost, startBuiltInServer } from '../lib/host.mjs';
import { png, promotions } from '../web/feed/api.mjs';

let desktop;
let srv;

before(async () => {
  desktop = await startDesktop();
  srv = await startBuiltInServer();
  const feed = promotions(srv);
  // Pictures, as most promotions are: their messages grow once the picture
  // has loaded.
  for (let i = 1; i <= 6; i += 1) {
    await feed.create(
      { titulo: `Aviso ${i}`, mensaje: `Texto del aviso número ${i}.`, intervalo: '1' },
      png(i % 2 ? '#ef4444' : '#14b8a6', '1200x800')
    );
  }
});

after(async () => {
  await srv?.close();
  await desktop?.stop();
});

test('an entering message keeps its full height in a scrolled history, and is unclipped at rest', async () => {
  const host = await launchHost(desktop);
  try {
    await waitUntil(
      () =>
        host.evaluate(() => {
          const h = document.getElementById('chat-history');
          return h.scrollHeight > h.clientHeight + 200;
        }),
      { timeoutMs: 40000, what: 'a history that scrolls' }
    );
    const seen = await host.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const history = document.getElementById('chat-history');
          const timer = setTimeout(() => reject(new Error('no message within 5 s')), 5000);
          new MutationObserver((records, observer) => {
            const row = records.flatMap((r) => [...r.addedNodes]).find((n) => n.classList?.contains('feed-message'));
            if (!row) return;
            observer.disconnect();
            clearTimeout(timer);
            const bubble = row.firstElementChild;
            // Where the newest message sits in the history's view: its bottom
            // should be the view's bottom, as the history scrolls to it.
            const place = () => {
              const view = history.getBoundingClientRect();
              const box = history.lastElementChild.getBoundingClientRect();
              return { gap: Math.round(view.bottom - box.bottom), last: history.lastElementChild === row };
            };
            const img = row.querySelector('img');
            const during = {
              clipped: getComputedStyle(row).overflowY,
              row: row.offsetHeight,
              bubble: bubble.offsetHeight,
              ...place(),
              picture: img ? { complete: img.complete, width: img.naturalWidth, shown: img.offsetHeight } : null,
            };
            // The page's own end-of-entry handler sits on the bubble, so it has
            // run when the event reaches the row.
            row.addEventListener(
              'animationend',
              () => {
                resolve({
                  during,
                  after: { clipped: getComputedStyle(row).overflowY, row: row.offsetHeight, bubble: bubble.offsetHeight, ...place() },
                });
              },
              { once: true }
            );
          }).observe(history, { childList: true });
        })
    );
    const { during, after: rest } = seen;
    assert.equal(during.clipped, 'clip');
    // The message comes with its picture loaded and laid out, so the
    // history is laid out and drawn once for it, not again when the
    // picture arrives.
    assert.ok(
      during.picture?.complete && during.picture.width > 0 && during.picture.shown > 50,
      `picture when the message is placed: ${JSON.stringify(during.picture)}`
    );
    // A message's bubble holds at least its title line, so a row of a few
    // pixels is a squeezed one.
    assert.ok(during.bubble > 20 && during.row >= during.bubble, `entering: row ${during.row} px, bubble ${during.bubble} px`);
    assert.equal(rest.clipped, 'visible');
    assert.ok(rest.bubble > 20 && rest.row >= rest.bubble, `at rest: row ${rest.row} px, bubble ${rest.bubble} px`);
    // The history shows its newest message down to its last pixel (the
    // history's own padding below it), while this one enters and once it
    // rests (by then a newer one may have come).
    assert.ok(during.last, "the entering message is the history's last");
    for (const [when, at] of [
      ['entering', during],
      ['at rest', rest],
    ]) {
      assert.ok(at.gap >= 0 && at.gap <= 20, `${when}: ${at.gap} px between the newest message and the bottom of the view`);
    }
  } finally {
    await host.stop();
  }
});
