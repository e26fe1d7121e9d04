// Promotion titles and messages are markup written by
// staff. The page holds a native bridge that can uninstall the program, so the
// markup keeps its formatting and loses everything that acts: scripts, event
// handlers, frames, forms and their controls, style sheets, and links whose
// address runs code or carries data.
import DOMPurify from 'dompurify';

const FORBID_TAGS = [
  'script',
  'iframe',
  'frame',
  'frameset',
  'object',
  'embed',
  'applet',
  'portal',
  'form',
  'input',
  'button',
  'textarea',
  'select',
  'option',
  'optgroup',
  'datalist',
  'output',
  'fieldset',
  'style',
  'link',
  'meta',
  'base',
  'template',
  'dialog',
];
const FORBID_ATTR = ['formaction', 'action', 'srcdoc', 'ping'];

const CONFIG = { FORBID_TAGS, FORBID_ATTR };

/** Safe markup text for `html`; null and undefined become ''. */
export function sanitizeMarkup(html) {
  if (html === undefined || html === null) return '';
  return DOMPurify.sanitize(String(html), CONFIG);
}

/** The same, as a fragment ready to append (saves reparsing the result). */
export function sanitizedFragment(html) {
  if (html === undefined || html === null || html === '') return document.createDocumentFragment();
  return DOMPurify.sanitize(String(html), { ...CONFIG, RETURN_DOM_FRAGMENT: true });
}
