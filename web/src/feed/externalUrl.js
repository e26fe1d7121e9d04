// Turns what an administrator pasted as a promotion's external content (an
// address, or a whole embed snippet copied from Canva or Google) into what the
// feed can show: an image address or a page to put in a frame.
//
// The result is the only source of frame addresses in the feed; stored markup
// never becomes a frame.

const CANVA_HOST = 'canva.com';
const DRIVE_HOST = 'drive.google.com';
const DOCS_HOST = 'docs.google.com';
const DRIVE_IMAGE_BASE = 'https://lh3.googleusercontent.com/d/';

// Our own server's pages, and the machine itself, are never embedded.
const BLOCKED = ['/orbia', 'localhost', '127.0.0.1'];

const ID = '([A-Za-z0-9_-]+)';
const DRIVE_FILE_ID = new RegExp(`/file/d/${ID}`);
const DRIVE_QUERY_ID = new RegExp(`[?&]id=${ID}`);
const SLIDES_ID = new RegExp(`/presentation/d/${ID}`);
const IFRAME_SRC = /<iframe\b[^>]*?\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)')/i;
const IMAGE_ADDRESS = /\.(?:jpe?g|png|gif|webp|svg)(?:\?.*)?$/i;
const CANVA_TAIL = /\/(?:edit|watch|present|view)$/i;

function decodeSlashAndAmp(s) {
  return s.replace(/&#x2F;/gi, '/').replace(/&amp;/gi, '&');
}

function canvaEmbed(address) {
  const base = address.split('?')[0].split('#')[0].replace(/\/+$/, '').replace(CANVA_TAIL, '');
  return `${base}/view?embed`;
}

/** { type: 'canva' | 'image' | 'iframe' | 'unknown', url } for a pasted value. */
export function parseExternalUrl(rawUrl) {
  if (typeof rawUrl !== 'string') return { type: 'unknown', url: '' };
  const text = rawUrl.trim();
  if (BLOCKED.some((b) => text.includes(b))) return { type: 'unknown', url: '' };

  let address = decodeSlashAndAmp(text).replace(/&quot;/gi, '"');
  const snippet = IFRAME_SRC.exec(address);
  if (snippet) address = decodeSlashAndAmp((snippet[1] ?? snippet[2]).trim());
  if (!/^https?:\/\//i.test(address)) return { type: 'unknown', url: '' };

  if (address.includes(`${CANVA_HOST}/design/`)) {
    return { type: 'canva', url: canvaEmbed(address) };
  }
  if (address.includes(DRIVE_HOST)) {
    const m = DRIVE_FILE_ID.exec(address) || DRIVE_QUERY_ID.exec(address);
    if (m) return { type: 'image', url: DRIVE_IMAGE_BASE + m[1] };
  }
  if (address.includes(`${DOCS_HOST}/presentation`)) {
    const m = SLIDES_ID.exec(address);
    if (m) {
      return {
        type: 'iframe',
        url: `https://${DOCS_HOST}/presentation/d/${m[1]}/embed?start=true&loop=true&delayms=5000&rm=minimal`,
      };
    }
  }
  if (IMAGE_ADDRESS.test(address)) return { type: 'image', url: address };
  return { type: 'iframe', url: address };
}
