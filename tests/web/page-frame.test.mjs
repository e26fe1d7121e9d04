// The page frame in a real Chromium: theme, image size, menu rules, tabs,
// embedding guard, version line and manual without and with a host bridge.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { REGISTERED_IDENTITY, buildPage, launchBrowser, runPastSplash, serveStatic } from '../lib/browser.mjs';

const HARNESS = 'tests/web/fixtures/harness.js';
const API_BASE = 'http://127.0.0.1:9/orbia/api';
const MANUAL_URL = 'http://127.0.0.1:9/orbia/manual/';

let browser;
let site;
let otherOrigin; // the same files under another loopback origin

const framePage = (src) => `<!DOCTYPE html><html><body style="margin:0">
<iframe id="f" src="${src}" style="width:330px;height:200px;border:0"></iframe></body></html>`;

before(async () => {
  const dir = await buildPage({ entry: HARNESS, apiBase: API_BASE, shared: true });
  site = await serveStatic(dir, {
    routes: { '/frame-same.html': { type: 'text/html', body: framePage('/index.html') } },
  });
  otherOrigin = await serveStatic(dir, {
    routes: { '/frame-other.html': { type: 'text/html', body: framePage(site.url('/index.html')) } },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await otherOrigin?.close();
});

async function openPage({ colorScheme = 'light', storage = {}, host = null } = {}) {
  const page = await browser.newPage({ colorScheme });
  await page.addInitScript(
    ([items]) => {
      if (window.top === window && !sessionStorage.getItem('seeded')) {
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
        sessionStorage.setItem('seeded', '1');
      }
    },
    [storage]
  );
  if (host) await page.addInitScript(host[0], host[1]);
  await page.clock.install();
  await page.goto(site.url());
  await page.waitForFunction(() => window.orbiaTest !== undefined);
  await runPastSplash(page);
  return page;
}

const shown = (page, id) =>
  page.evaluate((el) => {
    const node = document.getElementById(el);
    return !!node && node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
  }, id);

describe('theme', () => {
  const CASES = [
    // system scheme, stored value, dark?, label
    ['dark', undefined, true, 'Tema Claro'],
    ['light', undefined, false, 'Tema Oscuro'],
    ['light', 'dark', true, 'Tema Claro'],
    ['dark', 'light', false, 'Tema Oscuro'],
    ['dark', 'sepia', false, 'Tema Oscuro'],
  ];
  for (const [scheme, stored, dark, label] of CASES) {
    it(`system ${scheme}, stored ${stored ?? 'nothing'}: ${dark ? 'dark' : 'light'} with "${label}"`, async () => {
      const page = await openPage({ colorScheme: scheme, storage: stored ? { 'color-theme': stored } : {} });
      await page.click('#settings-btn');
      const state = await page.evaluate(() => ({
        dark: document.documentElement.classList.contains('dark'),
        label: document.getElementById('theme-text').textContent,
      }));
      assert.deepEqual(state, { dark, label });
      assert.equal(await shown(page, 'theme-icon-dark'), dark);
      assert.equal(await shown(page, 'theme-icon-light'), !dark);
      await page.context().close();
    });
  }

  it('first run in a dark system: the first toggle stores "light", the next "dark"; the menu stays open', async () => {
    const page = await openPage({ colorScheme: 'dark' });
    assert.equal(await page.evaluate(() => localStorage.getItem('color-theme')), null);
    await page.click('#settings-btn');
    await page.click('#theme-toggle-btn');
    assert.equal(await page.evaluate(() => localStorage.getItem('color-theme')), 'light');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false);
    assert.equal(await page.textContent('#theme-text'), 'Tema Oscuro');
    assert.ok(await shown(page, 'settings-dropdown'));
    assert.ok(await shown(page, 'theme-icon-light'));
    await page.click('#theme-toggle-btn');
    assert.equal(await page.evaluate(() => localStorage.getItem('color-theme')), 'dark');
    assert.equal(await page.textContent('#theme-text'), 'Tema Claro');
    // The card follows the class: opaque black in dark mode (after its fade).
    await page.waitForFunction(() => getComputedStyle(document.getElementById('main-widget')).backgroundColor === 'rgb(0, 0, 0)', null, {
      timeout: 3000,
    });
    await page.context().close();
  });
});

describe('image size', () => {
  it('restyles the feed images already shown, in place, and stores the choice', async () => {
    const page = await openPage({ storage: { imageSize: 'medium' } });
    assert.equal(await page.inputValue('#image-size-select'), 'medium');
    await page.evaluate(() => {
      const img = document.createElement('img');
      img.className = `img-chat-content ${window.orbiaTest.getCurrentImageSizeClass()}`;
      img.id = 'probe';
      img.marker = 'same element';
      document.getElementById('chat-history').appendChild(img);
    });
    assert.ok(await page.$eval('#probe', (img) => img.classList.contains('max-h-96')));
    await page.click('#settings-btn');
    await page.selectOption('#image-size-select', 'large');
    const after = await page.evaluate(() => ({
      classes: [...document.getElementById('probe').classList].sort(),
      marker: document.getElementById('probe').marker,
      current: window.orbiaTest.getCurrentImageSizeClass(),
      stored: localStorage.getItem('imageSize'),
    }));
    assert.deepEqual(after, {
      classes: ['img-chat-content', 'max-h-[600px]'],
      marker: 'same element',
      current: 'max-h-[600px]',
      stored: 'large',
    });
    assert.ok(await shown(page, 'settings-dropdown'), 'the size list keeps the menu open');
    await page.context().close();
  });

  for (const [stored, option, cls] of [
    [undefined, 'small', 'max-h-56'],
    ['huge', 'small', 'max-h-56'],
    ['large', 'large', 'max-h-[600px]'],
  ]) {
    it(`stored ${stored ?? 'nothing'} starts with ${option}`, async () => {
      const page = await openPage({ storage: stored ? { imageSize: stored } : {} });
      assert.equal(await page.inputValue('#image-size-select'), option);
      assert.equal(await page.evaluate(() => window.orbiaTest.getCurrentImageSizeClass()), cls);
      await page.context().close();
    });
  }
});

describe('main menu', () => {
  it('lists every entry in order, with the version line "Cargando..." without a host', async () => {
    const page = await openPage();
    const labels = await page.$$eval('#settings-dropdown button', (buttons) => buttons.map((b) => [b.id, b.textContent.trim()]));
    assert.deepEqual(labels, [
      ['public-login-btn', 'Acceso Admin'],
      ['manual-btn', 'Abrir Manual'],
      ['btn-cambiar-nombre', 'Cambiar Nombre'],
      ['btn-menu-intervencion', 'Solicitar Intervención'],
      ['refresh-btn', 'Actualizar Datos'],
      ['btn-posicion-pantalla', 'Posición en pantalla'],
      ['soporte-menu-btn', 'Soporte'],
      ['theme-toggle-btn', 'Tema Oscuro'],
      ['install-app-btn', 'Instalar App'],
      ['set-exit-pwd-btn', 'Contraseña Salida'],
      ['check-updates-btn', 'Buscar Actualizaciones'],
      ['logout-btn', 'Cerrar Sesión'],
    ]);
    assert.equal(await page.textContent('#app-version-display'), 'Cargando...');
    assert.equal(await page.getAttribute('#settings-btn', 'title'), 'Menú principal');
    await page.context().close();
  });

  it('opens and closes on its button; a click outside closes it', async () => {
    const page = await openPage();
    await page.click('#settings-btn');
    assert.ok(await shown(page, 'settings-dropdown'));
    await page.click('#settings-btn');
    assert.equal(await shown(page, 'settings-dropdown'), false);
    await page.click('#settings-btn');
    await page.mouse.click(60, 400); // the feed, outside button and drop-down
    assert.equal(await shown(page, 'settings-dropdown'), false);
    await page.click('#settings-btn');
    await page.click('#settings-dropdown label'); // inside, no button: stays
    assert.ok(await shown(page, 'settings-dropdown'));
    await page.context().close();
  });

  for (const id of [
    'btn-cambiar-nombre',
    'btn-menu-intervencion',
    'btn-posicion-pantalla',
    'soporte-menu-btn',
    'check-updates-btn',
    'public-login-btn',
  ]) {
    it(`"${id}" closes it`, async () => {
      const page = await openPage();
      await page.click('#settings-btn');
      await page.click(`#${id}`);
      assert.equal(await shown(page, 'settings-dropdown'), false);
      await page.context().close();
    });
  }

  it('"Actualizar Datos" reloads the whole page', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      window.beforeReload = true;
    });
    await page.click('#settings-btn');
    await Promise.all([page.waitForEvent('load'), page.click('#refresh-btn')]);
    assert.equal(await page.evaluate(() => window.beforeReload), undefined);
    await page.context().close();
  });

  it('without a host, "Abrir Manual" opens the site\'s manual page in a new window', async () => {
    const page = await openPage();
    const context = page.context();
    await context.route(MANUAL_URL, (route) => route.fulfill({ contentType: 'text/html', body: '<p>Manual</p>' }));
    await page.click('#settings-btn');
    const [popup] = await Promise.all([context.waitForEvent('page'), page.click('#manual-btn')]);
    await popup.waitForLoadState();
    assert.equal(popup.url(), MANUAL_URL);
    assert.equal(await shown(page, 'settings-dropdown'), false);
    await context.close();
  });
});

describe('with a host bridge', () => {
  // Stands in for the native host's injected object (its shape is the
  // bridge's contract); records what the page asks of it.
  const bridge = ({ version }) => {
    window.hostCalls = [];
    window.orbiaHost = {
      app: { getVersion: () => (version === null ? Promise.reject(new Error('sin versión')) : Promise.resolve(version)) },
      shell: {
        open: (url) => {
          window.hostCalls.push(['open', url]);
          return Promise.resolve(null);
        },
      },
    };
  };

  it("shows the host's version and opens the manual in the system browser", async () => {
    const page = await openPage({ host: [bridge, { version: '1.7.1' }] });
    assert.equal(await page.textContent('#app-version-display'), '1.7.1');
    let popups = 0;
    page.context().on('page', () => {
      popups += 1;
    });
    await page.click('#settings-btn');
    await page.click('#manual-btn');
    await page.waitForFunction(() => window.hostCalls.length > 0);
    assert.deepEqual(await page.evaluate(() => window.hostCalls), [['open', MANUAL_URL]]);
    assert.equal(popups, 0);
    await page.context().close();
  });

  it('keeps "Cargando..." when the host cannot tell its version', async () => {
    const page = await openPage({ host: [bridge, { version: null }] });
    await page.waitForTimeout(200);
    assert.equal(await page.textContent('#app-version-display'), 'Cargando...');
    await page.context().close();
  });
});

describe('tabs', () => {
  const ALL = [
    'tab-chat',
    'tab-management',
    'tab-reportes',
    'tab-users',
    'tab-laboratorios',
    'tab-actualizaciones',
    'tab-soporte',
    'tab-dispositivos',
    'tab-broadcast',
  ];
  const ADMIN = ALL.slice(2);
  const PANEL = {
    'tab-chat': 'panel-chat',
    'tab-management': 'panel-management',
    'tab-reportes': 'panel-reportes',
    'tab-users': 'panel-users',
    'tab-laboratorios': 'panel-laboratorios',
    'tab-actualizaciones': 'panel-actualizaciones',
    'tab-soporte': 'panel-soporte',
    'tab-dispositivos': 'panel-dispositivos',
    'tab-broadcast': 'panel-broadcast',
  };

  const state = (page) =>
    page.evaluate(
      ([tabs, panels]) => ({
        visibleTabs: tabs.filter((t) => document.getElementById(t).getClientRects().length > 0),
        activeTabs: tabs.filter((t) => document.getElementById(t).classList.contains('font-bold')),
        visiblePanels: Object.values(panels).filter((p) => document.getElementById(p).getClientRects().length > 0),
      }),
      [ALL, PANEL]
    );

  it('start: strip hidden, "Chat Público" active, only the feed panel, administrators\' tabs hidden', async () => {
    const page = await openPage();
    assert.equal(await shown(page, 'admin-tabs'), false);
    await page.evaluate(() => document.getElementById('admin-tabs').classList.remove('hidden'));
    assert.deepEqual(await state(page), {
      visibleTabs: ['tab-chat', 'tab-management'],
      activeTabs: ['tab-chat'],
      visiblePanels: ['panel-chat'],
    });
    await page.context().close();
  });

  it("a moderator clicking through the tabs never sees an administrators' tab appear", async () => {
    const page = await openPage();
    // As the login does for a moderator: strip shown, administrators' tabs hidden.
    await page.evaluate((admin) => {
      document.getElementById('admin-tabs').classList.remove('hidden');
      for (const id of admin) document.getElementById(id).classList.add('hidden');
    }, ADMIN);
    for (const tab of ['tab-management', 'tab-chat', 'tab-management']) {
      await page.click(`#${tab}`);
      assert.deepEqual(await state(page), { visibleTabs: ['tab-chat', 'tab-management'], activeTabs: [tab], visiblePanels: [PANEL[tab]] });
    }
    // Even activating a hidden tab from code restyles it without showing it.
    for (const tab of ADMIN) {
      await page.evaluate(
        ([t, p]) => window.orbiaTest.activateTab(document.getElementById(t), document.getElementById(p)),
        [tab, PANEL[tab]]
      );
      assert.deepEqual((await state(page)).visibleTabs, ['tab-chat', 'tab-management'], `after ${tab}`);
    }
    await page.evaluate(() => window.orbiaTest.resetTabs());
    const after = await state(page);
    assert.deepEqual(after, { visibleTabs: ['tab-chat', 'tab-management'], activeTabs: [], visiblePanels: [] });
    await page.context().close();
  });

  it('an administrator clicks each tab: its panel alone shows, then its loader runs', async () => {
    const page = await openPage();
    await page.evaluate(
      ([tabs, panels]) => {
        document.getElementById('admin-tabs').classList.remove('hidden');
        for (const id of tabs) document.getElementById(id).classList.remove('hidden');
        window.loaded = [];
        for (const id of tabs.slice(1)) {
          window.orbiaTest.registerTabLoader(id, () => {
            // The loader runs after its panel is shown.
            window.loaded.push([id, document.getElementById(panels[id]).classList.contains('hidden')]);
          });
        }
      },
      [ALL, PANEL]
    );
    for (const tab of [...ALL].reverse()) {
      await page.click(`#${tab}`);
      const seen = await state(page);
      assert.deepEqual(seen.activeTabs, [tab]);
      assert.deepEqual(seen.visiblePanels, [PANEL[tab]]);
      assert.equal(seen.visibleTabs.length, 9);
    }
    const loaded = await page.evaluate(() => window.loaded);
    assert.deepEqual(
      loaded,
      [...ALL]
        .reverse()
        .slice(0, 8)
        .map((id) => [id, false])
    );
    assert.ok(
      await page.evaluate(() => {
        try {
          window.orbiaTest.registerTabLoader('tab-inexistente', () => {});
          return false;
        } catch {
          return true;
        }
      }),
      'an unknown tab is refused'
    );
    await page.context().close();
  });
});

describe('embedding guard', () => {
  for (const [name, makeUrl] of [
    ['same origin', () => site.url('/frame-same.html')],
    ['another origin', () => `${otherOrigin.origin}/frame-other.html`],
  ]) {
    it(`inside a frame of ${name}: only the notice, nothing of the page starts`, async () => {
      const page = await browser.newPage();
      await page.goto(makeUrl());
      const frame = page.frames().find((f) => f !== page.mainFrame());
      await frame.waitForFunction(() => document.body && document.body.textContent.includes('Incrustación no permitida'));
      await page.waitForTimeout(300);
      const seen = await frame.evaluate(() => ({
        text: document.body.innerText.replace(/\s+/g, ' ').trim(),
        background: getComputedStyle(document.body.firstElementChild).backgroundColor,
        ids: document.querySelectorAll('[id]').length,
        scriptRan: window.orbiaTest !== undefined,
      }));
      assert.deepEqual(seen, {
        text: 'Incrustación no permitida Esta aplicación no puede ejecutarse dentro de un marco o iframe.',
        background: 'rgb(15, 23, 42)',
        ids: 0,
        scriptRan: false,
      });
      assert.ok(
        page.consoleErrors.some((e) => e.includes('ORBIA Rivevurerer: Incrustación dentro de iframe prevenida.')),
        page.consoleErrors.join('\n')
      );
      await page.context().close();
    });
  }

  it('at top level the page runs normally', async () => {
    const page = await openPage();
    assert.ok(await page.evaluate(() => window.orbiaTest !== undefined && document.getElementById('main-widget') !== null));
    assert.deepEqual(
      page.consoleErrors.filter((e) => e.includes('Incrustación')),
      []
    );
    await page.context().close();
  });
});

describe('clearAllCache', () => {
  it('removes the stored promotions and the image cache, and nothing else', async () => {
    const keep = {
      ...REGISTERED_IDENTITY,
      orbia_currentUser: '{"id":1,"username":"ana","role":"moderador"}',
      orbia_offline_creds: '{}',
      orbia_exit_pw: 'ab',
      'color-theme': 'dark',
      imageSize: 'large',
      orbia_posicion_pantalla: 'right',
    };
    const page = await openPage({ storage: { ...keep, orbia_promos_cache: '{"success":true}' } });
    const after = await page.evaluate(async () => {
      await (await caches.open('orbia-images')).put('/img/a.webp', new Response('a'));
      await (await caches.open('otra-cache')).put('/x', new Response('x'));
      await window.orbiaTest.clearAllCache();
      return {
        storage: Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])),
        caches: (await caches.keys()).sort(),
      };
    });
    assert.deepEqual(after, { storage: keep, caches: ['otra-cache'] });
    await page.context().close();
  });
});

describe('error filter', () => {
  it('quiets masked errors, reports the others and unhandled rejections in the console', async () => {
    const page = await openPage();
    const messages = [];
    page.on('console', (msg) => messages.push([msg.type(), msg.text()]));
    const handled = await page.evaluate(() => {
      const masked = new ErrorEvent('error', { message: 'Script error.', cancelable: true });
      const noLine = new ErrorEvent('error', { message: 'algo', filename: 'https://otro.example/x.js', lineno: 0, cancelable: true });
      const real = new ErrorEvent('error', { message: 'fallo real', filename: 'renderer.js', lineno: 12, colno: 3, cancelable: true });
      window.dispatchEvent(masked);
      window.dispatchEvent(noLine);
      window.dispatchEvent(real);
      Promise.reject(new Error('promesa sin manejar'));
      return [masked.defaultPrevented, noLine.defaultPrevented, real.defaultPrevented];
    });
    assert.deepEqual(handled, [true, true, false]);
    await page.waitForTimeout(300);
    const find = (type, start) => messages.filter(([t, text]) => t === type && text.startsWith(start));
    assert.equal(find('warning', 'Error de script externo/línea 0 suprimido:').length, 2);
    assert.equal(find('error', 'Error no capturado: fallo real renderer.js 12 3').length, 1);
    assert.equal(find('error', 'Unhandled Promise:').length, 1);
    await page.context().close();
  });
});

describe('no browser menu', () => {
  it('a right click anywhere opens no browser menu; a text field keeps keyboard copy and paste', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      window.menusPrevented = [];
      // Bubbling on the window: after every listener of the page.
      window.addEventListener('contextmenu', (e) => window.menusPrevented.push(e.defaultPrevented));
      const img = document.createElement('img');
      img.id = 'probe-img';
      img.src = 'assets/logo-orbia.png';
      img.style.cssText = 'width:64px;height:64px';
      document.getElementById('chat-history').appendChild(img);
      document.getElementById('login-modal').classList.remove('hidden');
    });
    await page.click('#chat-history', { button: 'right', position: { x: 20, y: 200 }, force: true });
    await page.click('#probe-img', { button: 'right', force: true });
    await page.click('#username', { button: 'right' });
    await page.focus('#username');
    await page.keyboard.press('ContextMenu');
    assert.deepEqual(await page.evaluate(() => window.menusPrevented), [true, true, true, true]);

    await page.fill('#username', 'Caja Uno');
    await page.focus('#username');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Control+C');
    await page.focus('#password');
    await page.keyboard.press('Control+V');
    assert.equal(await page.inputValue('#password'), 'Caja Uno');
    await page.context().close();
  });
});

describe('motion', () => {
  // Running CSS animations that never end, by element id or class.
  const endless = (page) =>
    page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => a.playState === 'running' && a.effect.getTiming().iterations === Infinity)
        .map((a) => a.effect.target.id || a.effect.target.className)
    );
  const showBadge = (page) =>
    page.evaluate(() => {
      for (const id of ['admin-tabs', 'tab-reportes', 'reportes-badge']) document.getElementById(id).classList.remove('hidden');
      document.getElementById('reportes-badge').textContent = '3';
    });
  const badgeAnimations = (page) =>
    page.evaluate(() =>
      document
        .getElementById('reportes-badge')
        .getAnimations()
        .map((a) => ({ iterations: a.effect.getTiming().iterations, state: a.playState }))
    );

  it('nothing pulses for ever: the feed at rest, the Reportes badge, the registration dialog', async () => {
    const page = await openPage();
    assert.deepEqual(await endless(page), []);
    await showBadge(page);
    await page.evaluate(() => document.getElementById('register-device-modal').classList.remove('hidden'));
    assert.deepEqual(await badgeAnimations(page), [{ iterations: 3, state: 'running' }]);
    assert.deepEqual(await endless(page), []);
    await page.context().close();
  });

  it('no layer blurs what lies behind it, with every dialog layer shown', async () => {
    const page = await openPage();
    const blurred = await page.evaluate(() => {
      for (const layer of document.querySelectorAll('body > .fixed, #notif-panel')) layer.classList.remove('hidden');
      return [...document.querySelectorAll('*')]
        .filter((el) => !['none', ''].includes(getComputedStyle(el).backdropFilter ?? 'none'))
        .map((el) => el.id || el.className);
    });
    assert.deepEqual(blurred, []);
    await page.context().close();
  });

  it('animations pause while the document is hidden and go on once it is visible again', async () => {
    const page = await openPage();
    await showBadge(page);
    const setVisibility = (state) =>
      page.evaluate((s) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);
    await setVisibility('hidden');
    assert.deepEqual(await badgeAnimations(page), [{ iterations: 3, state: 'paused' }]);
    await setVisibility('visible');
    assert.deepEqual(await badgeAnimations(page), [{ iterations: 3, state: 'running' }]);
    await page.context().close();
  });

  it('with reduced motion the start-up cover, the badge and the dialogs do not move', async () => {
    const page = await browser.newPage({ reducedMotion: 'reduce' });
    await page.goto(site.url());
    await page.waitForFunction(() => window.orbiaTest !== undefined);
    await showBadge(page);
    await page.evaluate(() => document.getElementById('login-modal').classList.remove('hidden'));
    const moving = await page.evaluate(() => document.getAnimations().map((a) => a.effect.target.id || a.effect.target.className));
    assert.deepEqual(moving, []);
    await page.context().close();
  });
});
