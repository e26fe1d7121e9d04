// The "Máquinas" panel in Chromium against the real orbia-server and its
// relay, with Node socket.io clients as the workstations (and once a real
// workstation page): commands to one machine through every check, global
// commands, the receipts on the cards, two administrators answering one
// intervention, and the search.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { startServer } from '../../../lib/server.mjs';
import { buildPage, launchBrowser, serveStatic } from '../../../lib/browser.mjs';
import { collect, connectClient, sleep } from '../../../realtime/support.mjs';
import { IDENTITY, openPage, toastLog, waitForToast } from '../../session/page.mjs';
import { ENGLISH_BROWSER, ENGLISH_DEFAULTS, guatemalaText, viewDefaults } from '../../../lib/dates.mjs';
import { hostCalls, hostScripts } from '../../exit/host.mjs';
import { waitUntil } from '../../../lib/wait.mjs';

const PAGE = { transports: ['websocket'], upgrade: false };
const SHORT_TTL_S = 3;

let srv;
let site;
let deadSite;
let browser;
let adminPage;
const sockets = [];

before(async () => {
  srv = await startServer({ realtime: true, env: { ORBIA_COMMAND_TTL_SHORT_SECONDS: String(SHORT_TTL_S) } });
  site = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: srv.realtimeUrl }));
  deadSite = await serveStatic(await buildPage({ apiBase: srv.apiBase, realtimeUrl: 'http://127.0.0.1:9' }));
  browser = await launchBrowser();
  adminPage = await staffPage(srv.admin);
});

after(async () => {
  for (const s of sockets) s.close();
  await browser?.close();
  await site?.close();
  await deadSite?.close();
  await srv?.close();
});

function storageFor(user) {
  const id = crypto.randomUUID();
  const { token, ...record } = user.user;
  return {
    ...IDENTITY,
    orbia_device_id: id,
    orbia_pc_id: id,
    orbia_posicion_pantalla: 'none',
    orbia_currentUser: JSON.stringify(record),
    orbia_session_token: token,
  };
}

async function staffPage(user, url = site.url()) {
  const page = await openPage(browser, url, { storage: storageFor(user) });
  page.received = [];
  page.on('console', (m) => {
    if (m.text().startsWith('Comando recibido:')) page.received.push(m.text());
  });
  await page.click('#tab-dispositivos');
  await page.waitForSelector('#dispositivos-list');
  return page;
}

// A machine recorded by the API; `connect` also brings its workstation up,
// answering commands with `answer` ('never': it never answers).
async function machine(nombre, { connect = true, answer = { ok: true } } = {}) {
  const id = crypto.randomUUID();
  await srv.call('register_device.php', { form: { device_id: id, nombre, user_code: `${nombre.replace(/\s/g, '')}12345` } });
  const m = { id, nombre, commands: [] };
  if (connect) Object.assign(m, await bringUp(id, answer));
  return m;
}

async function bringUp(id, answer = { ok: true }) {
  const s = await connectClient(srv.realtimeUrl, PAGE);
  sockets.push(s);
  const commands = collect(s, 'ejecutar_comando', { answer: answer === 'never' ? undefined : answer });
  await new Promise((r) => s.emit('registrar_dispositivo', { device_id: id, device_name: 'x', user_code: null }, r));
  return { socket: s, commands };
}

async function refresh(page) {
  await page.click('#btn-refresh-dispositivos');
  await page.waitForSelector('#dispositivos-list .device-card');
}

const card = (id) => `#dispositivos-list .device-card[data-device-id="${id}"]`;

// The page's own button colours (emerald-600, red-600, neutral-500), never
// the dialog library's violet and grey.
const GREEN = 'rgb(5, 150, 105)';
const RED = 'rgb(220, 38, 38)';
const GREY = 'rgb(115, 115, 115)';

// The visible buttons of the open dialog, in order: [text, background].
const dialogButtons = (page) =>
  page.$$eval('.swal2-popup.swal2-show .swal2-actions button', (buttons) =>
    buttons.filter((b) => getComputedStyle(b).display !== 'none').map((b) => [b.textContent, getComputedStyle(b).backgroundColor])
  );

// Answers the dialog titled `title`: checks its buttons when `buttons` is
// given, fills `input` when given, confirms or cancels.
async function answerDialog(page, title, { confirm = true, input, buttons } = {}) {
  await page.waitForFunction((t) => document.querySelector('.swal2-popup.swal2-show .swal2-title')?.textContent === t, title);
  if (buttons) {
    // Read away from the pointer, once a hover's colour transition is over.
    await page.mouse.move(0, 0);
    await waitUntil(async () => JSON.stringify(await dialogButtons(page)) === JSON.stringify(buttons), {
      what: 'the dialog buttons',
      timeoutMs: 10000,
    }).catch(() => {});
    assert.deepEqual(await dialogButtons(page), buttons);
  }
  if (input !== undefined) await page.fill('.swal2-popup.swal2-show .swal2-input', input);
  await page.click(`.swal2-popup.swal2-show ${confirm ? '.swal2-confirm' : '.swal2-cancel'}`);
}

const receiptState = (page, id) => page.$eval(`${card(id)} .device-receipt`, (e) => e.dataset.state).catch(() => null);

describe('a command to one machine', () => {
  // (command, confirmation, password, connection) -> delivered?
  const cases = [
    {
      name: 'restart with the right password',
      comando: 'relaunch',
      password: 'right',
      delivered: true,
      toast: 'Comando enviado exitosamente',
    },
    { name: 'close with a wrong password', comando: 'exit', password: 'mala-clave-1', delivered: false, toast: 'Contraseña incorrecta' },
    { name: 'update with the password prompt cancelled', comando: 'update', password: null, delivered: false },
    { name: 'uninstall not confirmed', comando: 'uninstall', confirm: false, delivered: false },
    {
      name: 'uninstall confirmed with the right password',
      comando: 'uninstall',
      confirm: true,
      password: 'right',
      delivered: true,
      toast: 'Comando enviado exitosamente',
    },
    { name: 'close without a realtime connection', comando: 'exit', dead: true, delivered: false, toast: 'Desconectado del servidor' },
  ];
  for (const c of cases) {
    it(`${c.name}: ${c.delivered ? 'delivered' : 'nothing sent'}`, async () => {
      const m = await machine(`Caja ${c.comando}`);
      const page = c.dead ? await staffPage(srv.admin, deadSite.url()) : adminPage;
      await refresh(page);
      const toastsBefore = (await toastLog(page)).length;
      await page.click(`${card(m.id)} button[data-command="${c.comando}"]`);
      if (c.comando === 'uninstall') {
        await answerDialog(page, '¿Desinstalar ORBIA Rivevurerer?', {
          confirm: c.confirm,
          buttons: [
            ['Cancelar', GREY],
            ['Sí, desinstalar de inmediato', RED],
          ],
        });
      }
      if (c.password !== undefined) {
        const typed = c.password === 'right' ? srv.exitPassword : c.password;
        await answerDialog(page, 'Contraseña de Cierre requerida', {
          confirm: typed !== null,
          input: typed ?? '',
          buttons: [
            ['Cancelar', GREY],
            ['Aceptar', GREEN],
          ],
        });
      }
      if (c.toast) await waitForToast(page, c.toast);
      if (c.delivered) {
        await waitUntil(() => m.commands.length === 1, { what: 'the command at the workstation' });
        assert.deepEqual(m.commands, [{ comando: c.comando }]);
      } else {
        await sleep(1500);
        assert.deepEqual(m.commands, []);
        assert.ok(!(await toastLog(page)).slice(toastsBefore).includes('Comando enviado exitosamente'));
      }
      // The card's buttons come back once the flow ended.
      await page.waitForSelector(`${card(m.id)} button[data-command="${c.comando}"]:not([disabled])`);
      if (c.dead) await page.context().close();
    });
  }
});

describe('receipts on the cards', () => {
  it('pending for a machine that is off, carried out once it comes back', async () => {
    const m = await machine('Caja Apagada', { connect: false });
    await refresh(adminPage);
    await adminPage.click(`${card(m.id)} button[data-command="update"]`);
    await answerDialog(adminPage, 'Contraseña de Cierre requerida', { input: srv.exitPassword });
    await waitForToast(adminPage, 'El equipo no está conectado: recibirá el comando cuando se conecte, si no expira antes.');
    await waitUntil(
      async () => {
        await refresh(adminPage);
        return (await receiptState(adminPage, m.id)) === 'pendiente';
      },
      { what: 'pending on the card', timeoutMs: 10000, intervalMs: 500 }
    );
    const up = await bringUp(m.id);
    await waitUntil(() => up.commands.length === 1, { what: 'delivered on registration' });
    await waitUntil(
      async () => {
        await refresh(adminPage);
        return (await receiptState(adminPage, m.id)) === 'ejecutado';
      },
      { what: 'carried out on the card', timeoutMs: 10000, intervalMs: 500 }
    );
  });

  it('a workstation page carries out a restart and its acknowledgement reads "ejecutado"', async () => {
    const id = crypto.randomUUID();
    const storage = { ...IDENTITY, orbia_device_id: id, orbia_pc_id: id, orbia_posicion_pantalla: 'none' };
    const page = await openPage(browser, site.url(), { storage, init: hostScripts({}) });
    const online = async () =>
      (await srv.call('get_dispositivos.php', { token: srv.admin.token })).body.dispositivos.some(
        (d) => d.device_id === id && d.estado === 'online'
      );
    await waitUntil(online, { what: 'the workstation page bound on the relay', timeoutMs: 15000 });
    await refresh(adminPage);
    await adminPage.click(`${card(id)} button[data-command="relaunch"]`);
    await answerDialog(adminPage, 'Contraseña de Cierre requerida', { input: srv.exitPassword });
    await waitUntil(async () => (await hostCalls(page)).some((c) => c.name === 'process.relaunch'), {
      what: 'the restart at the workstation page',
    });
    await waitUntil(
      async () => {
        await refresh(adminPage);
        return (await receiptState(adminPage, id)) === 'ejecutado';
      },
      { what: 'carried out on the card', timeoutMs: 15000, intervalMs: 500 }
    );
    await page.context().close();
  });

  it('a snapshot: refused by a workstation page without the program, and at once for a machine that is off', async () => {
    const id = crypto.randomUUID();
    const storage = { ...IDENTITY, orbia_device_id: id, orbia_pc_id: id, orbia_posicion_pantalla: 'none' };
    const page = await openPage(browser, site.url(), { storage });
    const online = async () =>
      (await srv.call('get_dispositivos.php', { token: srv.admin.token })).body.dispositivos.some(
        (d) => d.device_id === id && d.estado === 'online'
      );
    await waitUntil(online, { what: 'the workstation page bound on the relay', timeoutMs: 15000 });
    const off = await machine('Caja Sin Luz', { connect: false });
    const cases = [
      [id, 'Este equipo no puede tomar capturas.'],
      [off.id, 'El equipo no está conectado; no se puede pedir una captura.'],
    ];
    await refresh(adminPage);
    for (const [device, toast] of cases) {
      await adminPage.click(`${card(device)} button[data-action="snapshot"]`);
      await waitForToast(adminPage, toast);
      assert.equal(await adminPage.isHidden('#dispositivos-captura'), true);
    }
    await page.context().close();
  });

  // (workstation, seconds waited) -> state on the card
  const states = [
    ['never answers', { answer: 'never' }, 0, 'entregado'],
    ['is off past the expiry', { connect: false }, SHORT_TTL_S + 1, 'expirado'],
  ];
  for (const [what, opts, wait, state] of states) {
    it(`a machine that ${what} reads "${state}"`, async () => {
      const m = await machine(`Caja ${state}`, opts);
      await refresh(adminPage);
      await adminPage.click(`${card(m.id)} button[data-command="exit"]`);
      await answerDialog(adminPage, 'Contraseña de Cierre requerida', { input: srv.exitPassword });
      await sleep(wait * 1000);
      await waitUntil(
        async () => {
          await refresh(adminPage);
          return (await receiptState(adminPage, m.id)) === state;
        },
        { what: `${state} on the card`, timeoutMs: 10000, intervalMs: 500 }
      );
      assert.match(await adminPage.$eval(`${card(m.id)} .device-receipt`, (e) => e.textContent), new RegExp(`Cerrar — ${state}`));
    });
  }
});

describe('global commands', () => {
  it('reach the other machines, not the sender', async () => {
    const m = await machine('Caja Global');
    await adminPage.click('[data-global-command="relaunch"]');
    await answerDialog(adminPage, '¡ALERTA GLOBAL!', {
      input: srv.exitPassword,
      buttons: [
        ['Cancelar', GREY],
        ['Aceptar', RED],
      ],
    });
    await waitForToast(adminPage, 'Comando GLOBAL enviado a todos los dispositivos');
    await waitUntil(() => m.commands.length === 1, { what: 'the other machine' });
    assert.deepEqual(m.commands, [{ comando: 'relaunch' }]);
    await sleep(500);
    assert.deepEqual(adminPage.received, []);
  });
});

describe('interventions', () => {
  it('two administrators approve the same request: one outcome, one command', async () => {
    const m = await machine('Caja Solicitud');
    const filed = await srv.call('solicitar_intervencion.php', {
      form: { pc_id: m.id, user_code: 'CajaSolicitud12345', tipo: 'relaunch', motivo: 'Se congeló <b>todo</b>' },
    });
    const beto = await srv.createUser('beto', 'administrador');
    const other = await staffPage(beto);
    const row = `.intervention-row[data-id="${filed.body.id}"]`;
    for (const page of [adminPage, other]) {
      await refresh(page);
      await page.waitForSelector(row);
      // The reason shows as typed, markup and all.
      assert.match(await page.$eval(row, (e) => e.textContent), /RELAUNCH: Se congeló <b>todo<\/b>/);
      assert.equal(await page.$eval('#int-badge', (e) => e.textContent), '1');
    }
    const before = await Promise.all([adminPage, other].map(async (p) => (await toastLog(p)).length));
    for (const page of [adminPage, other]) await page.click(`${row} button[data-answer="aprobada"]`);
    for (const page of [adminPage, other]) {
      await page.waitForFunction(() => document.querySelector('.swal2-popup.swal2-show .swal2-input'));
      await page.fill('.swal2-popup.swal2-show .swal2-input', srv.exitPassword);
    }
    await Promise.all([adminPage, other].map((p) => p.click('.swal2-popup.swal2-show .swal2-confirm')));
    const outcomes = async () => Promise.all([adminPage, other].map(async (p, i) => (await toastLog(p)).slice(before[i])));
    await waitUntil(async () => (await outcomes()).flat().filter((t) => /^Intervención aprobada$|ya fue respondida/.test(t)).length === 2, {
      what: 'both answers',
      timeoutMs: 15000,
    });
    const flat = (await outcomes()).flat();
    assert.equal(flat.filter((t) => t === 'Intervención aprobada').length, 1, flat.join(' | '));
    assert.equal(flat.filter((t) => t === 'La solicitud ya fue respondida.').length, 1, flat.join(' | '));
    await sleep(1000);
    assert.deepEqual(m.commands, [{ comando: 'relaunch' }]);
    await waitUntil(async () => adminPage.$eval('#intervenciones-admin-panel', (e) => e.classList.contains('hidden')), {
      what: 'the box empties',
    });
    await other.context().close();
  });

  it('refusing asks for no password and sends nothing', async () => {
    const m = await machine('Caja Rechazo');
    const filed = await srv.call('solicitar_intervencion.php', { form: { pc_id: m.id, user_code: 'X1', tipo: 'exit', motivo: 'Fin' } });
    await refresh(adminPage);
    await adminPage.click(`.intervention-row[data-id="${filed.body.id}"] button[data-answer="rechazada"]`);
    await waitForToast(adminPage, 'Intervención rechazada');
    assert.equal(await adminPage.$('.swal2-popup.swal2-show'), null);
    await sleep(800);
    assert.deepEqual(m.commands, []);
  });
});

describe('the refresh button', () => {
  it('a refresh overtaken by the periodic reading still ends with the list shown', async () => {
    const m = await machine('Caja Refresco', { connect: false });
    await refresh(adminPage);
    await adminPage.waitForSelector(card(m.id));
    // The button's reading is held back until the periodic one has been
    // answered; the newer reading replaces it.
    let held = null;
    let laterAnswered = false;
    const handler = async (route) => {
      if (!held) {
        held = route;
        return;
      }
      const answer = await route.fetch();
      await route.fulfill({ response: answer });
      laterAnswered = true;
    };
    await adminPage.route('**/get_dispositivos.php*', handler);
    try {
      await adminPage.click('#btn-refresh-dispositivos');
      await waitUntil(() => laterAnswered, { what: 'the periodic reading answered', timeoutMs: 30000 });
      await adminPage.waitForSelector(card(m.id), { timeout: 30000 });
    } finally {
      await adminPage.unroute('**/get_dispositivos.php*', handler);
      await held?.continue().catch(() => {});
    }
  });
});

describe('search', () => {
  it('filters the list, and the clear button brings it back', async () => {
    await machine('Zeta Única', { connect: false });
    await refresh(adminPage);
    const names = () =>
      adminPage.$$eval('#dispositivos-list .device-card .device-name', (els) =>
        els.filter((e) => e.checkVisibility()).map((e) => e.textContent)
      );
    const all = (await names()).length;
    // query -> names shown
    const cases = [
      ['zeta', ['Zeta Única']],
      ['ZETAÚNICA1234', ['Zeta Única']], // its user code, any letter case
      ['zzz-nada', []],
    ];
    for (const [query, shown] of cases) {
      await adminPage.fill('#search-dispositivos', query);
      assert.deepEqual(await names(), shown, query);
    }
    assert.match(
      await adminPage.$eval('#dispositivos-list', (e) => e.textContent),
      /No se encontraron máquinas que coincidan con la búsqueda/
    );
    assert.equal(await adminPage.isVisible('#clear-search-dispositivos'), true);
    await adminPage.click('#clear-search-dispositivos');
    assert.equal(await adminPage.isVisible('#clear-search-dispositivos'), false);
    assert.equal((await names()).length, all);
    assert.equal(await adminPage.evaluate(() => document.activeElement.id), 'search-dispositivos');
  });
});

describe('a long list', () => {
  it('draws a page of cards at a time: more come as the list scrolls, a search reaches every machine, a refresh keeps what was drawn', async () => {
    await Promise.all(Array.from({ length: 60 }, (_, i) => machine(`Lote ${String(i).padStart(3, '0')}`, { connect: false })));
    await refresh(adminPage);
    const total = (await srv.call('get_dispositivos.php', { token: srv.admin.token })).body.dispositivos.length;
    const drawn = () => adminPage.$$eval('#dispositivos-list .device-card', (els) => els.length);
    const more = () => adminPage.$eval('#dispositivos-more', (b) => b.textContent).catch(() => null);
    assert.equal(await drawn(), 50);
    assert.equal(await more(), `Mostrar más máquinas (${total - 50} restantes)`);

    // A machine past the first page is found by the search all the same.
    const names = () => adminPage.$$eval('#dispositivos-list .device-card .device-name', (els) => els.map((e) => e.textContent));
    await adminPage.fill('#search-dispositivos', 'lote 05');
    assert.deepEqual(
      (await names()).sort(),
      Array.from({ length: 10 }, (_, i) => `Lote 05${i}`)
    );
    assert.equal(await more(), null);
    await adminPage.click('#clear-search-dispositivos');
    assert.equal(await drawn(), 50);

    // Scrolling to the end of the list draws the rest.
    await adminPage.$eval('#dispositivos-more', (b) => b.scrollIntoView());
    await waitUntil(async () => (await drawn()) === total, { what: 'every card drawn after scrolling' });
    assert.equal(await more(), null);

    await refresh(adminPage);
    assert.equal(await drawn(), total);
  });
});

describe('dates', () => {
  it('an English web view in another zone shows last access and requests in Spanish, in Guatemala time', async (t) => {
    const english = await launchBrowser(ENGLISH_BROWSER);
    t.after(() => english.close());
    const m = await machine('Caja Fechas', { connect: false });
    const filed = await srv.call('solicitar_intervencion.php', { form: { pc_id: m.id, user_code: 'F1', tipo: 'exit', motivo: 'Fechas' } });
    const page = await openPage(english, site.url(), { storage: storageFor(srv.admin) });
    assert.deepEqual(await viewDefaults(page), ENGLISH_DEFAULTS);
    await page.click('#tab-dispositivos');
    await refresh(page);

    const device = (await srv.call('get_dispositivos.php', { token: srv.admin.token })).body.dispositivos.find((d) => d.device_id === m.id);
    const lastAccess = await page.$eval(card(m.id), (e) =>
      [...e.querySelectorAll('p')].map((p) => p.textContent).find((x) => x.startsWith('Último acceso: '))
    );
    assert.equal(lastAccess, `Último acceso: ${guatemalaText(device.ultimo_acceso)}`);

    const row = (await srv.call('get_intervenciones.php', { token: srv.admin.token })).body.data.find((r) => r.id === filed.body.id);
    const rowText = await page.$eval(`.intervention-row[data-id="${filed.body.id}"]`, (e) => e.textContent);
    assert.ok(rowText.includes(guatemalaText(row.created_at)), rowText);
    assert.doesNotMatch(rowText, /[AP]M/);
  });
});
