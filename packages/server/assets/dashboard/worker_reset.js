// The dashboard registers no service worker: any worker whose script is
// asked for at this address was left here by another program, while this
// server was not running. This script takes its place at the browser's next
// update check, removes the registration and has every page it controls
// load again, now from this server.
//
// The registration is removed as soon as this script installs: a worker
// that keeps busy (holding a request open, extending its events) would keep
// it waiting to activate for minutes, while a registration marked for
// removal takes no new page. Waiting for the removal inside the install
// step would never end (it waits for the install), so it is not awaited.
self.addEventListener("install", () => {
  self.registration.unregister().catch(() => null);
  self.skipWaiting();
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    (async () => {
      await self.registration.unregister();
      const pages = await self.clients.matchAll({ type: "window" });
      await Promise.all(pages.map((page) => page.navigate(page.url).catch(() => null)));
    })(),
  );
});
