// The page's service worker: after one visit the browser keeps the page's own files, so that
// the page opens and works with the network off, and can be installed. The build writes the
// version (a hash of every file of the site) and the list of files in: a site built anew has
// a service worker of other bytes, which the browser installs at the next visit, fetching
// every file afresh into a cache of the new version and dropping the old one. Only the page's
// own origin is ever asked for.
const kVersion = '@VERSION@';
const kFiles = @FILES@;
const kCache = `halotrim-${kVersion}`;

self.addEventListener('install', (event) => {
    event.waitUntil((async () => {
        const cache = await caches.open(kCache);
        // Each file asked for under an address of this version, which no HTTP cache holds: a
        // file changed within the second that the old one was fetched in would otherwise be
        // revalidated as unchanged. The page's own requests find them with the version ignored.
        await cache.addAll(kFiles.map((file) => `${file}?version=${kVersion}`));
    })());
});

// A new version waits while a page of the old one is open, so that no running page gets the
// other version's files (its next worker, say): it takes over once no such page is left, or
// when an open page has nothing under way and asks for it (main.js), and reloads.
self.addEventListener('message', (event) => {
    if (event.data === 'take-over')
        self.skipWaiting();
});

self.addEventListener('activate', (event) => {
    event.waitUntil((async () => {
        for (const name of await caches.keys()) {
            if (name.startsWith('halotrim-') && name !== kCache)
                await caches.delete(name);
        }
        await self.clients.claim();
    })());
});

// The download/ folder is the streamed downloads' own (download/stream-worker.js, a service
// worker of that scope): a download is answered there, and a visit there that it does not
// answer (an offer withdrawn, that worker not registered) must reach the network and fail, for
// the page then saves the file as a Blob. None of it is kept, nor is that worker's script,
// which the browser fetches past every service worker.
const kDownloads = new URL('download/', self.registration.scope).pathname;

// The page's files from the cache, whatever the network does; anything else (nothing the page
// asks for) from the network.
self.addEventListener('fetch', (event) => {
    const request = event.request;
    const url = new URL(request.url);
    if (request.method !== 'GET' || url.origin !== self.location.origin || url.pathname.startsWith(kDownloads))
        return;
    event.respondWith((async () => {
        const cache = await caches.open(kCache);
        return (await cache.match(request, { ignoreSearch: true })) ?? fetch(request);
    })());
});
