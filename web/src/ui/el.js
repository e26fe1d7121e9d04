// Builds DOM from data without ever parsing it as markup: every string child
// becomes a text node and attributes are set one by one, so text from the
// server, other workstations or the user shows literally. (Promotion titles
// and messages are the one exception and go through feed/sanitize.js.)
//
//   el('button', { class: 'btn', type: 'button', dataset: { id: 7 },
//                  on: { click: () => ... }, disabled: true }, 'Borrar')
//   el('p', { class: 'whitespace-pre-line' }, reason)   // keeps line breaks
//
// Attribute values: true -> present, false/null/undefined -> absent. Event
// attributes ("onclick") are refused: handlers go through `on`. `href` and
// `src` accept only http(s), blob:, data:image and relative addresses.

const SAFE_URL = /^(?:https?:|blob:|data:image\/(?:png|jpeg|gif|webp);)/i;
const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i;

export function safeUrl(value) {
  const text = String(value ?? '').trim();
  if (text === '') return '';
  if (SAFE_URL.test(text)) return text;
  return HAS_SCHEME.test(text) || text.startsWith('//') ? '' : text;
}

function setAttr(node, name, value) {
  if (value === false || value === null || value === undefined) return;
  if (/^on/i.test(name)) throw new Error(`Atributo de evento no permitido: ${name}`);
  if (name === 'href' || name === 'src') {
    const url = safeUrl(value);
    if (url !== '') node.setAttribute(name, url);
    return;
  }
  node.setAttribute(name, value === true ? '' : String(value));
}

export function append(parent, children) {
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    parent.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return parent;
}

export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (name === 'on') {
      for (const [type, fn] of Object.entries(value || {})) node.addEventListener(type, fn);
    } else if (name === 'dataset') {
      for (const [key, v] of Object.entries(value || {})) {
        if (v !== undefined && v !== null) node.dataset[key] = String(v);
      }
    } else if (name === 'class') {
      if (value) node.className = String(value);
    } else if (name === 'style' && value && typeof value === 'object') {
      Object.assign(node.style, value);
    } else if (name === 'disabled' || name === 'checked' || name === 'hidden' || name === 'value') {
      node[name] = name === 'value' ? String(value ?? '') : !!value;
    } else {
      setAttr(node, name, value);
    }
  }
  return append(node, children);
}

// Replaces every child of `parent` with `children`.
export function replaceChildren(parent, ...children) {
  parent.replaceChildren();
  return append(parent, children);
}
