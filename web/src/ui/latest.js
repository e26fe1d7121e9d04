// "Newest answer wins": for lists and searches whose requests may overlap
// (a poll and a click, two keystrokes), only the answer of the latest request
// is applied; older ones that arrive late are dropped.
//
//   const load = latestOnly(async (signal, query) => apiGet('x.php', { q: query }, { signal }));
//   const r = await load('abc');   // null when a newer call overtook this one
//
// A newer call aborts the older request through its AbortSignal.
export function latestOnly(request) {
  let ticket = 0;
  let controller = null;
  const run = async (...args) => {
    ticket += 1;
    const mine = ticket;
    if (controller) controller.abort();
    controller = typeof AbortController === 'function' ? new AbortController() : null;
    const result = await request(controller ? controller.signal : undefined, ...args);
    return mine === ticket ? result : null;
  };
  // Drops whatever is in flight (e.g. at logout).
  run.cancel = () => {
    ticket += 1;
    if (controller) controller.abort();
    controller = null;
  };
  return run;
}

// Skips a redraw when the data did not change: answers true the first time
// and whenever `value` differs from the previous call's.
export function changeDetector() {
  let last;
  return (value) => {
    const key = JSON.stringify(value);
    if (key === last) return false;
    last = key;
    return true;
  };
}
