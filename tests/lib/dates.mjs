// The date text the page must show, by plain arithmetic (Guatemala is UTC-6
// all year, with no daylight saving), and a browser whose own defaults are
// English in another zone, so a date left to the web view's default shows.
export function guatemalaText(iso) {
  const d = new Date(Date.parse(iso) - 6 * 3600e3);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getUTCDate())}/${two(d.getUTCMonth() + 1)}/${d.getUTCFullYear()} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
}

export const ENGLISH_BROWSER = { args: ['--lang=en-US'], context: { locale: 'en-US', timezoneId: 'Asia/Tokyo' } };

// The web view's own defaults, to check they really are English and Tokyo.
export const viewDefaults = (page) =>
  page.evaluate(() => [navigator.language, Intl.DateTimeFormat().resolvedOptions().timeZone, /[AP]M/.test(new Date(0).toLocaleString())]);
export const ENGLISH_DEFAULTS = ['en-US', 'Asia/Tokyo', true];
