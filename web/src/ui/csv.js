// CSV exports: cells a spreadsheet reads as text, and the download.

/**
 * A CSV cell: quoted when needed, and a leading "=", "+", "-", "@", tab or
 * carriage return neutralised with an apostrophe, so a spreadsheet never runs
 * a title or a workstation name as a formula.
 */
export function csvCell(value) {
  let text = value === null || value === undefined ? '' : String(value);
  if (typeof value !== 'number' && /^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return /[",;\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** Offers `text` as a CSV file named `name`. */
export function downloadCsv(text, name) {
  // The byte-order mark lets spreadsheets read the accents as UTF-8.
  const url = URL.createObjectURL(new Blob(['\uFEFF', text], { type: 'text/csv;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}
