// What the page asks of the host beyond docking, in a real Chromium with a
// recording stand-in for the host: the always-on-top watchdog, the notice for
// a second start, the forced restart chain and the relaunch that releases the
// strip first.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { buildPage, launchBrowser, runClockUntil, serveStatic } from '../lib/browser.mjs';
import { hostCalls, hostCallsSinceOpen, hostStandIn, seedStorage } from './window-standin.mjs';

const DOCK_KEY = 'orbia_posicion_pantalla';
const T0 = Date.UTC(2026, 2, 2, 8, 0, 0);
// These pages run without a server: what they log for that is expected.
const NOISE = /Failed to load resource|ERR_UNSAFE_PORT|^Error fetching recordatorios:/;

let browser;
let site;

before(async () => {
  const dir = await buildPage({ apiBase: 'http://127.0.0.1:9/orbia/api', realtimeUrl: 'http://127.0.0.1:9', shared: true });
  site = await serveStatic(dir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

async function openPage({ host = {}, storage = { [DOCK_KEY]: 'none' }, paused = false } = {}) {
  const page = await browser.newPage();
  page.logs = [];
  page.on('console', (msg) => page.logs.push([msg.type(), msg.text()]));
  if (host) await page.addInitScript(...hostStandIn(host));
  await page.addInitScript(...seedStorage(storage));
  // Paused, the page's clock stands still (page.clock.runFor moves it);
  // otherwise it runs in real time and page.clock.runFor jumps ahead.
  await page.clock.install({ time: T0 });
  if (paused) await page.clock.pauseAt(T0 + 1000);
  await page.goto(site.url());
  await page.waitForFunction(() => typeof window.orbiaDockActivo === 'function');
  return page;
}

const names = async (page, ...only) => (await hostCalls(page, ...only)).map((c) => c.name);
const errorsOf = (page) => page.consoleErrors.filter((e) => !NOISE.test(e));

describe('always-on-top watchdog', () => {
  const onTopTimes = async (page) =>
    (await hostCalls(page, 'window.setAlwaysOnTop')).map((c) => {
      assert.deepEqual(c.args, [true]);
      return c.at - T0 - 1000;
    });

  it('asks at start and every 2000 ms', async () => {
    const page = await openPage({ paused: true });
    assert.deepEqual(await onTopTimes(page), [0]);
    await page.clock.runFor(1999);
    assert.deepEqual(await onTopTimes(page), [0]);
    await page.clock.runFor(1);
    assert.deepEqual(await onTopTimes(page), [0, 2000]);
    await page.clock.runFor(8000);
    assert.deepEqual(await onTopTimes(page), [0, 2000, 4000, 6000, 8000, 10000]);
    await page.context().close();
  });

  it('on losing the focus asks at once and 200 ms later; on focus and visibility changes at once', async () => {
    const page = await openPage({ paused: true });
    await page.clock.runFor(500);
    await page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
    assert.deepEqual(await onTopTimes(page), [0, 500]);
    await page.clock.runFor(199);
    assert.deepEqual(await onTopTimes(page), [0, 500]);
    await page.clock.runFor(1);
    assert.deepEqual(await onTopTimes(page), [0, 500, 700]);
    await page.clock.runFor(100);
    await page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
    await page.clock.runFor(100);
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    assert.deepEqual(await onTopTimes(page), [0, 500, 700, 800, 900]);
    await page.context().close();
  });

  for (const failure of ['reject', 'throw']) {
    it(`a host that fails to (${failure}) changes nothing: asked again on schedule, nothing reported`, async () => {
      const page = await openPage({ paused: true, host: { answers: { 'window.setAlwaysOnTop': failure } } });
      await page.clock.runFor(6000);
      await page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
      await page.clock.runFor(200);
      assert.deepEqual(await onTopTimes(page), [0, 2000, 4000, 6000, 6000, 6200]);
      assert.deepEqual(errorsOf(page), []);
      assert.deepEqual(
        page.logs.filter(([, text]) => /Unhandled Promise/.test(text)),
        []
      );
      await page.context().close();
    });
  }

  it('without a host nothing runs and nothing breaks', async () => {
    const page = await openPage({ host: null, paused: true });
    await page.clock.runFor(5000);
    await page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
    assert.deepEqual(errorsOf(page), []);
    await page.context().close();
  });
});

describe('already-running notice', () => {
  const FRONT = ['window.unminimize', 'window.show', 'window.setFocus', 'window.setAlwaysOnTop'];
  const noticeShown = (page) => page.evaluate(() => !document.getElementById('already-running-modal').classList.contains('hidden'));
  // What a click in the middle of the notice's card would reach.
  const noticeOnTop = (page) =>
    page.evaluate(() => {
      const card = document.querySelector('#already-running-modal > div');
      const r = card.getBoundingClientRect();
      return [
        [0.5, 0.2],
        [0.5, 0.5],
        [0.2, 0.9],
      ].every(([fx, fy]) => {
        const hit = document.elementFromPoint(r.left + r.width * fx, r.top + r.height * fy);
        return !!hit && card.contains(hit);
      });
    });
  // Raises the event and answers the requests its handler issued before
  // returning, i.e. without waiting for any answer.
  const emitSecondStart = (page) =>
    page.evaluate(
      ([front]) => {
        const before = window.hostCalls.length;
        if (window.emitHostEvent('single-instance-opened') < 1) return null;
        return window.hostCalls
          .slice(before)
          .filter((c) => front.includes(c.name))
          .map((c) => (c.name === 'window.setAlwaysOnTop' ? `${c.name}(${c.args[0]})` : c.name));
      },
      [FRONT]
    );
  const TO_FRONT = ['window.unminimize', 'window.show', 'window.setFocus', 'window.setAlwaysOnTop(true)'];

  it('shows over every other dialog, with its texts, and brings the window to the front each time', async () => {
    // A first start: the position question is up too.
    const page = await openPage({ storage: {} });
    await runClockUntil(page, () => !!document.querySelector('.swal2-popup'), { what: 'the first-start question' });
    await page.evaluate(() => {
      for (const id of [
        'splash-screen',
        'custom-alert-modal',
        'confirm-modal',
        'exit-modal',
        'global-msg-modal',
        'register-device-modal',
        'reminder-viewer-modal',
        'lightbox-modal',
      ]) {
        document.getElementById(id)?.classList.remove('hidden', 'opacity-0');
      }
    });
    assert.deepEqual(await emitSecondStart(page), TO_FRONT);
    assert.equal(await noticeShown(page), true);
    await page.waitForTimeout(450); // past the pop-in
    assert.equal(await noticeOnTop(page), true);

    const texts = await page.evaluate(() => {
      const modal = document.getElementById('already-running-modal');
      const text = (sel) => modal.querySelector(sel)?.textContent.replace(/\s+/g, ' ').trim();
      return {
        closeTitle: document.getElementById('close-already-running-btn').title,
        heading: text('h3'),
        all: modal.textContent.replace(/\s+/g, ' ').trim(),
        restart: text('#btn-restart-from-running-modal'),
        dismiss: text('#btn-dismiss-already-running'),
      };
    });
    assert.equal(texts.closeTitle, 'Cerrar aviso');
    assert.equal(texts.heading, 'ORBIA Rivevurerer ya está abierto');
    for (const line of [
      'El sistema ya se encuentra en ejecución en tu equipo. Hemos traído esta ventana al frente para que continúes utilizándolo con normalidad.',
      '¿No ves el programa?',
      'Si la ventana presenta algún inconveniente o necesitas restablecerla:',
    ])
      assert.ok(texts.all.includes(line), line);
    assert.equal(texts.restart, 'Presiona aquí para reiniciar');
    assert.equal(texts.dismiss, 'Entendido, ir al programa');

    // A further start while it shows brings the window forward again.
    assert.deepEqual(await emitSecondStart(page), TO_FRONT);

    // Either control hides it; a new start shows it again.
    for (const control of ['#close-already-running-btn', '#btn-dismiss-already-running']) {
      await page.click(control);
      assert.equal(await noticeShown(page), false, control);
      await page.evaluate(() => window.emitHostEvent('single-instance-opened'));
      assert.equal(await noticeShown(page), true);
    }
    // Toasts still stand above it.
    assert.ok(
      await page.evaluate(
        () =>
          Number(getComputedStyle(document.getElementById('toast-container')).zIndex) >
          Number(getComputedStyle(document.getElementById('already-running-modal')).zIndex)
      )
    );
    await page.context().close();
  });

  it('a request that fails at once is logged as "Error al traer la ventana al frente:" and the others still go out', async () => {
    const page = await openPage({ host: { answers: { 'window.unminimize': 'throw', 'window.setFocus': 'reject' } } });
    assert.deepEqual(await emitSecondStart(page), TO_FRONT);
    await page.waitForTimeout(100);
    assert.equal(await noticeShown(page), true);
    const logged = page.logs.filter(([type, text]) => type === 'error' && text.startsWith('Error al traer la ventana al frente:'));
    assert.equal(logged.length, 2, JSON.stringify(page.logs));
    assert.deepEqual(
      page.logs.filter(([, text]) => /Unhandled Promise/.test(text)),
      []
    );
    await page.context().close();
  });
});

describe('forced restart ("Presiona aquí para reiniciar")', () => {
  async function pressRestart(page) {
    await page.evaluate(() => {
      window.beforeRestart = true;
      window.emitHostEvent?.('single-instance-opened');
    });
    await page.evaluate(() => document.getElementById('already-running-modal').classList.remove('hidden'));
    await page.click('#btn-restart-from-running-modal');
  }

  it('disables the button, shows "Reiniciando..." with a spinner, and ends with force_relaunch alone', async () => {
    const page = await openPage({ storage: { [DOCK_KEY]: 'right' }, host: { answers: { 'invoke:force_relaunch': 'pending' } } });
    await page.evaluate(() => {
      window.hostCalls.length = 0;
    });
    await pressRestart(page);
    await page.waitForTimeout(300);
    const button = await page.$eval('#btn-restart-from-running-modal', (b) => ({
      disabled: b.disabled,
      text: b.textContent.trim(),
      spinning: getComputedStyle(b.querySelector('svg')).animationName,
    }));
    assert.deepEqual(button, { disabled: true, text: 'Reiniciando...', spinning: 'spin' });
    // No undock first: the host releases the dock itself.
    assert.deepEqual(await names(page, 'invoke:force_relaunch', 'invoke:undock_window', 'process.relaunch'), ['invoke:force_relaunch']);
    assert.equal(await page.evaluate(() => window.beforeRestart), true, 'no reload');
    // A second press does nothing more.
    await page.click('#btn-restart-from-running-modal', { force: true });
    assert.equal((await names(page, 'invoke:force_relaunch')).length, 1);
    await page.context().close();
  });

  // [what, stand-in, calls expected, reloads]
  const CHAIN = [
    [
      'force_relaunch fails: relaunch, after the strip release',
      { answers: { 'invoke:force_relaunch': 'reject', 'process.relaunch': 'pending' } },
      ['invoke:force_relaunch', 'invoke:undock_window', 'process.relaunch'],
      false,
    ],
    [
      'force_relaunch and relaunch fail: the page reloads',
      { answers: { 'invoke:force_relaunch': 'reject', 'process.relaunch': 'reject' } },
      ['invoke:force_relaunch', 'invoke:undock_window', 'process.relaunch'],
      true,
    ],
    [
      'force_relaunch fails and there is no relaunch: the page reloads',
      { answers: { 'invoke:force_relaunch': 'reject' }, without: ['process.relaunch'] },
      ['invoke:force_relaunch'],
      true,
    ],
    [
      'no commands: relaunch straight away',
      { answers: { 'process.relaunch': 'pending' }, without: ['invoke'] },
      ['process.relaunch'],
      false,
    ],
    ['no host at all: the page reloads', null, [], true],
  ];
  for (const [what, host, expected, reloads] of CHAIN) {
    it(what, async () => {
      const page = await openPage({ host });
      if (host)
        await page.evaluate(() => {
          window.hostCalls.length = 0;
          sessionStorage.removeItem('hostCallLog');
        });
      const reloaded = reloads ? page.waitForEvent('load') : null;
      await pressRestart(page);
      if (reloaded) {
        await reloaded;
        await page.waitForFunction(() => typeof window.orbiaDockActivo === 'function');
      } else {
        await page.waitForTimeout(500);
      }
      assert.equal(await page.evaluate(() => window.beforeRestart), reloads ? undefined : true);
      if (host) {
        const calls = (await hostCallsSinceOpen(page))
          .map((c) => c.name)
          .filter((n) => ['invoke:force_relaunch', 'invoke:undock_window', 'process.relaunch'].includes(n));
        assert.deepEqual(calls, expected);
      }
      if (host?.answers?.['invoke:force_relaunch'] === 'reject') {
        assert.ok(
          page.logs.some(([type, text]) => type === 'warning' && text.startsWith('force_relaunch:')),
          'the failure is logged'
        );
      }
      await page.context().close();
    });
  }
});

describe('relaunch through the strip release', () => {
  const RELAUNCH = ['invoke:undock_window', 'process.relaunch'];
  it('any relaunch the page asks for sends undock_window first and waits for it', async () => {
    const page = await openPage({ storage: { [DOCK_KEY]: 'right' }, host: { answers: { 'invoke:undock_window': 'held' } } });
    await page.evaluate(() => {
      window.hostCalls.length = 0;
      window.relaunchDone = window.orbiaHost.process.relaunch('--uno', 2);
    });
    await page.waitForFunction(() => window.hostCalls.some((c) => c.name === 'invoke:undock_window'));
    // The release stays unanswered for as long as the test likes: a relaunch
    // that did not wait for it would go out meanwhile.
    await page.waitForTimeout(100);
    assert.deepEqual(await names(page, ...RELAUNCH), ['invoke:undock_window'], 'the relaunch waits for the release');
    assert.equal(await page.evaluate(() => window.releaseHostCall('invoke:undock_window')), true);
    await page.waitForFunction(() => window.hostCalls.some((c) => c.name === 'process.relaunch'));
    const calls = await hostCalls(page, ...RELAUNCH);
    assert.deepEqual(
      calls.map((c) => [c.name, c.args]),
      [
        ['invoke:undock_window', [{}]],
        ['process.relaunch', ['--uno', 2]],
      ]
    );
    assert.equal(await page.evaluate(() => window.relaunchDone), null);
    await page.context().close();
  });

  it("a failed release does not stop the relaunch; its outcome is the relaunch's", async () => {
    const page = await openPage({ host: { answers: { 'invoke:undock_window': 'reject', 'process.relaunch': 'reject' } } });
    const outcome = await page.evaluate(async () => {
      window.hostCalls.length = 0;
      try {
        await window.orbiaHost.process.relaunch();
        return 'resolved';
      } catch (err) {
        return err.message;
      }
    });
    assert.equal(outcome, 'process.relaunch falló');
    assert.deepEqual(await names(page, ...RELAUNCH), ['invoke:undock_window', 'process.relaunch']);
    await page.context().close();
  });
});
