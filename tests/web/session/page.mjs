// Driving the staff features of the page in Chromium: a registered
// workstation (so the registration modal stays away), the login dialog, the
// toasts and the visible mode.
import crypto from 'node:crypto';
import { waitForSplashGone } from '../../lib/browser.mjs';
import { waitUntil } from '../../lib/wait.mjs';

export const IDENTITY = {
  orbia_device_id: '6f1c7c52-3f43-4c1b-9a55-0b8f6d0f7a11',
  orbia_pc_id: '6f1c7c52-3f43-4c1b-9a55-0b8f6d0f7a11',
  orbia_device_name: 'Puesto Prueba',
  orbia_user_name: 'Puesto Prueba',
  orbia_user_code: 'PuestoPrueba12345',
};

/** What the page keeps of `user` (a TestServer account) logged in on a workstation of its own, docked nowhere. */
export function staffStorage(user, deviceId = crypto.randomUUID()) {
  const { token, ...record } = user.user;
  return {
    ...IDENTITY,
    orbia_device_id: deviceId,
    orbia_pc_id: deviceId,
    orbia_posicion_pantalla: 'none',
    orbia_currentUser: JSON.stringify(record),
    orbia_session_token: token,
  };
}

// Seeds local storage before the first document of the context only.
export function seedOnce(items) {
  return [
    (seed) => {
      if (window.top === window && !sessionStorage.getItem('seeded')) {
        for (const [k, v] of Object.entries(seed)) {
          if (v === null) localStorage.removeItem(k);
          else localStorage.setItem(k, v);
        }
        sessionStorage.setItem('seeded', '1');
      }
    },
    items,
  ];
}

/** A new page (own context) on `url`, seeded, past the start-up cover; `clock` installs a page clock (true, or install's options such as { time }); `viewport` sizes it; `onPage(page)` runs before the page loads (listeners that must see its first connections); `hosts` lists the loopback addresses besides 127.0.0.1 it may reach. */
export async function openPage(browser, url, { storage = IDENTITY, init = [], clock = false, viewport, onPage, hosts = [] } = {}) {
  // The identity is what the test seeds (IDENTITY unless told otherwise).
  const page = await browser.newPage({ registered: false, ...(viewport ? { viewport } : {}) });
  // 127.0.0.1 and the addresses a test names only: suites put what the page
  // must not reach (an embed's provider, say) on other loopback addresses.
  const allowed = ['127.0.0.1', ...hosts].map((h) => h.replaceAll('.', '\\.')).join('|');
  await page.context().route(new RegExp(`^https?://(?!(?:${allowed})[:/])`), (route) => route.abort());
  await page.addInitScript(...seedOnce(storage));
  for (const script of init) await page.addInitScript(...script);
  // Every toast shown, also those already faded (they last 3.3 s), and its
  // kind ('success', 'info', 'warning' or 'error') at the same index.
  await page.addInitScript(() => {
    window.__toastLog = [];
    window.__toastKinds = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n instanceof Element && n.classList.contains('toast')) {
            window.__toastLog.push(n.textContent);
            window.__toastKinds.push(n.dataset.type);
          }
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
  page.apiRequests = [];
  page.navigations = [];
  page.on('framenavigated', (frame) => {
    if (frame === page.mainFrame()) page.navigations.push(frame.url());
  });
  page.on('request', (r) => {
    if (/\.php(\?|$)/.test(r.url())) page.apiRequests.push(r);
  });
  if (onPage) onPage(page);
  // An installed clock runs as usual until a test moves it on.
  if (clock) await page.clock.install(clock === true ? undefined : clock);
  await page.goto(url);
  await waitForSplashGone(page);
  return page;
}

export const toasts = (page) => page.$$eval('#toast-container .toast span', (els) => els.map((e) => e.textContent));

/** Every toast text shown since the page opened. */
export const toastLog = (page) => page.evaluate(() => [...window.__toastLog]);

/** The same with each one's kind: [{ kind: 'success' | 'info' | 'warning' | 'error', text }]. */
export const toastEntries = (page) => page.evaluate(() => window.__toastLog.map((text, i) => ({ kind: window.__toastKinds[i], text })));

// Generous: right after the server is stopped, the first requests of a new
// page have been seen to take over 10 s to fail on a busy machine.
// Each call waits for one more toast of that text than earlier calls on the
// same page took. Read from the log, not the screen: a toast lasts 3.3 s, and
// a busy machine can take longer than that between two looks.
const toastsTaken = new WeakMap(); // page -> Map(text -> count already waited for)

export async function waitForToast(page, text, timeoutMs = 25000) {
  if (!toastsTaken.has(page)) {
    toastsTaken.set(page, new Map());
    // A new document starts a new log.
    page.on('framenavigated', (frame) => {
      if (frame === page.mainFrame()) toastsTaken.get(page).clear();
    });
  }
  const taken = toastsTaken.get(page);
  const want = (taken.get(text) || 0) + 1;
  try {
    // A page opened elsewhere may keep no log: then what is on screen.
    const hasLog = await page.evaluate(() => Array.isArray(window.__toastLog));
    await waitUntil(
      async () => (hasLog ? (await toastLog(page)).filter((t) => t === text).length >= want : (await toasts(page)).includes(text)),
      { timeoutMs, what: `toast "${text}"` }
    );
    taken.set(text, want);
  } catch (err) {
    const shown = await toastLog(page).catch(() => []);
    const form = await page
      .evaluate(() => ({
        modal: !document.getElementById('login-modal').classList.contains('hidden'),
        busy: document.getElementById('login-submit').disabled,
        username: document.getElementById('username').value.length,
      }))
      .catch(() => null);
    const calls = (page.apiRequests || []).map((r) => `${r.method()} ${new URL(r.url()).pathname}`);
    throw new Error(
      `${err.message}; toasts since the page opened: ${JSON.stringify(shown)}; API requests: ${JSON.stringify(calls)}; ` +
        `documents: ${JSON.stringify(page.navigations || [])}; login form: ${JSON.stringify(form)}; ` +
        `console errors: ${JSON.stringify(page.consoleErrors || [])}`,
      { cause: err }
    );
  }
}

export async function submitLogin(page, username, password) {
  if (await page.isHidden('#login-modal')) {
    await page.click('#settings-btn');
    await page.click('#public-login-btn');
  }
  await page.fill('#username', username);
  await page.fill('#password', password);
  const loginsBefore = (page.apiRequests || []).filter((r) => r.url().includes('/login.php')).length;
  const toastsBefore = (await toastLog(page).catch(() => [])).length;
  await page.click('#login-submit');
  // A click that starts nothing (no request, no toast, the button not busy)
  // fails here, with the form as it was, instead of as a missing toast later.
  const started = async () =>
    (page.apiRequests || []).filter((r) => r.url().includes('/login.php')).length > loginsBefore ||
    (await toastLog(page).catch(() => [])).length > toastsBefore ||
    (await page.evaluate(
      () => document.getElementById('login-submit').disabled || document.getElementById('login-modal').classList.contains('hidden')
    ));
  const ok = await waitUntil(started, { timeoutMs: 10000, what: 'the login to start' }).catch(() => false);
  if (!ok) {
    const form = await page.evaluate(() => ({
      username: document.getElementById('username').value,
      password: document.getElementById('password').value.length,
      active: document.activeElement && document.activeElement.id,
    }));
    throw new Error(`submitLogin: the click started nothing; the form held ${JSON.stringify(form)}`);
  }
}

export async function logout(page) {
  await page.click('#settings-btn');
  await page.click('#logout-btn');
}

/** What the page shows of the user mode. */
export const mode = (page) =>
  page.evaluate(() => {
    const shown = (id) => {
      const el = document.getElementById(id);
      return !!el && !el.classList.contains('hidden');
    };
    return {
      tabs: [...document.querySelectorAll('#admin-tabs > button')]
        .filter((b) => !b.classList.contains('hidden'))
        .map((b) => b.childNodes[0].textContent.trim()),
      strip: shown('admin-tabs'),
      bell: shown('auth-controls'),
      badge: document.getElementById('user-badge').textContent,
      composer: shown('chat-input-area'),
      loginEntry: shown('public-login-btn'),
      logoutEntry: shown('logout-container'),
      exitPasswordEntry: shown('admin-settings-container'),
      chatPanel: shown('panel-chat'),
    };
  });

/**
 * Waits until `request` has been answered in full and the page has had a few
 * turns of its own event loop to act on the answer. Tasks posted through a
 * MessageChannel are not faked by an installed page clock.
 */
export async function settleRequest(page, request) {
  if (!request) return;
  const response = await request.response();
  if (response) await response.finished();
  await page.evaluate(async () => {
    for (let i = 0; i < 5; i++) {
      await new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
      });
    }
  });
}
