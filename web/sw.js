// The installable page's service worker. It caches nothing and answers no
// request: the page and the server's answers always come live from the
// network (the page keeps its own offline copy of the promotions).
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
