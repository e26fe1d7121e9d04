// Polling for a condition that another process brings about.

/** Calls `check` (sync or async) until it answers truthy and answers that value. The default limit is
 *  generous: on a busy 2-core machine a page's request through a server has taken over 5 s. */
export async function waitUntil(check, { timeoutMs = 20000, intervalMs = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}
