// What the feed makes of pasted external content.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SOURCE_DIR } from '../lib/deps.mjs';

const { parseExternalUrl } = await import(`${SOURCE_DIR}/web/src/feed/externalUrl.js`);

const U = { type: 'unknown', url: '' };
const SLIDES_TAIL = '/embed?start=true&loop=true&delayms=5000&rm=minimal';

const CASES = [
  // Nothing usable
  [undefined, U],
  [null, U],
  [42, U],
  [{ url: 'https://example.com/a.png' }, U],
  ['', U],
  ['   ', U],
  ['ftp://example.com/a.png', U],
  ['javascript:alert(1)//.png', U],
  ['data:image/png;base64,AAAA', U],
  ['example.com/promo.png', U],
  ['<iframe src="javascript:alert(1)"></iframe>', U],
  // Blocked addresses, tested on the text as pasted
  ['https://promos.example.com/orbia/uploads/a.png', U],
  ['http://localhost:8080/x', U],
  ['http://127.0.0.1/promo', U],
  ['<iframe src="https:&#x2F;&#x2F;localhost&#x2F;x"></iframe>', U],
  // Canva
  ['https://www.canva.com/design/DAGabc123/xyz/view', { type: 'canva', url: 'https://www.canva.com/design/DAGabc123/xyz/view?embed' }],
  [
    'https://www.canva.com/design/DAGabc123/xyz/edit?utm_content=DAG&utm_source=share#p1',
    { type: 'canva', url: 'https://www.canva.com/design/DAGabc123/xyz/view?embed' },
  ],
  ['  https://canva.com/design/DAGabc123/WATCH  ', { type: 'canva', url: 'https://canva.com/design/DAGabc123/view?embed' }],
  ['https://www.canva.com/design/DAGabc123/xyz/present/', { type: 'canva', url: 'https://www.canva.com/design/DAGabc123/xyz/view?embed' }],
  ['https://www.canva.com/design/DAGabc123/xyz', { type: 'canva', url: 'https://www.canva.com/design/DAGabc123/xyz/view?embed' }],
  [
    'https://www.canva.com/design/DAGabc123/xyz/view?embed',
    { type: 'canva', url: 'https://www.canva.com/design/DAGabc123/xyz/view?embed' },
  ],
  // A whole pasted Canva snippet with entities, "/edit" and a query
  [
    '<div style="position: relative;"><iframe loading="lazy" style="border:none" ' +
      'src="https:&#x2F;&#x2F;www.canva.com&#x2F;design&#x2F;DAGq1&#x2F;hXy&#x2F;edit?utm_content=DAGq1&amp;utm_source=x" ' +
      'allowfullscreen="allowfullscreen" allow="fullscreen"></iframe></div>',
    { type: 'canva', url: 'https://www.canva.com/design/DAGq1/hXy/view?embed' },
  ],
  [
    "<IFRAME width='560' SRC='https://www.canva.com/design/DAGq2/abc/view?embed'></IFRAME>",
    { type: 'canva', url: 'https://www.canva.com/design/DAGq2/abc/view?embed' },
  ],
  // Quotes carried as entities, in any letter case; "&lt;" is not one of the decoded entities
  [
    '<iframe src=&QUOT;https://www.canva.com/design/DAGq3/abc/view&quot;></iframe>',
    { type: 'canva', url: 'https://www.canva.com/design/DAGq3/abc/view?embed' },
  ],
  ['&lt;iframe src=&quot;https://www.canva.com/design/DAGq3/abc/view&quot;&gt;', U],
  // Entities decoded once more inside the snippet's address
  [
    '<iframe src="https://drive.google.com/uc?export=view&amp;amp;id=Q9"></iframe>',
    { type: 'image', url: 'https://lh3.googleusercontent.com/d/Q9' },
  ],
  // Google Drive
  [
    'https://drive.google.com/file/d/1AbC_d-9xYz/view?usp=sharing',
    { type: 'image', url: 'https://lh3.googleusercontent.com/d/1AbC_d-9xYz' },
  ],
  ['https://drive.google.com/open?id=1AbC_d-9xYz', { type: 'image', url: 'https://lh3.googleusercontent.com/d/1AbC_d-9xYz' }],
  ['https://drive.google.com/uc?export=view&amp;id=77_xy', { type: 'image', url: 'https://lh3.googleusercontent.com/d/77_xy' }],
  ['https://drive.google.com/drive/folders/', { type: 'iframe', url: 'https://drive.google.com/drive/folders/' }],
  // Google Slides
  [
    'https://docs.google.com/presentation/d/1PreS-nt_ID/edit#slide=id.p',
    { type: 'iframe', url: `https://docs.google.com/presentation/d/1PreS-nt_ID${SLIDES_TAIL}` },
  ],
  [
    'http://docs.google.com/presentation/d/XYZ/pub?start=false',
    { type: 'iframe', url: `https://docs.google.com/presentation/d/XYZ${SLIDES_TAIL}` },
  ],
  ['https://docs.google.com/presentation/u/0/', { type: 'iframe', url: 'https://docs.google.com/presentation/u/0/' }],
  ['https://docs.google.com/document/d/abc/edit', { type: 'iframe', url: 'https://docs.google.com/document/d/abc/edit' }],
  // Direct images
  ['https://cdn.example.com/promo.PNG?v=3&size=big', { type: 'image', url: 'https://cdn.example.com/promo.PNG?v=3&size=big' }],
  ['https://cdn.example.com/a.jpeg', { type: 'image', url: 'https://cdn.example.com/a.jpeg' }],
  ['https://cdn.example.com/a.JPG', { type: 'image', url: 'https://cdn.example.com/a.JPG' }],
  ['https://cdn.example.com/a.gif', { type: 'image', url: 'https://cdn.example.com/a.gif' }],
  ['https://cdn.example.com/a.webp', { type: 'image', url: 'https://cdn.example.com/a.webp' }],
  ['https://cdn.example.com/logo.svg', { type: 'image', url: 'https://cdn.example.com/logo.svg' }],
  ['https://cdn.example.com/a.png#frag', { type: 'iframe', url: 'https://cdn.example.com/a.png#frag' }],
  ['https://cdn.example.com/png', { type: 'iframe', url: 'https://cdn.example.com/png' }],
  // Anything else is a frame
  ['https://www.youtube.com/embed/abc', { type: 'iframe', url: 'https://www.youtube.com/embed/abc' }],
  ['HTTPS://EXAMPLE.COM/page', { type: 'iframe', url: 'HTTPS://EXAMPLE.COM/page' }],
];

test('parseExternalUrl, input by input', () => {
  for (const [input, want] of CASES) {
    assert.deepEqual(parseExternalUrl(input), want, JSON.stringify(input));
  }
});
