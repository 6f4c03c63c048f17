// The dashboard registers no service worker: any worker whose script is
// asked for at this address was left here by another program, while this
// server was not running. This script takes its place at the browser's next
// update check, removes the registration at once and has every page it
// controls load again, now from this server. It touches nothing else the
// browser keeps for this address.
self.addEventListener("install", () => self.skipWaiting());

self.addEventListener("activate", (event) => {
  event.waitUntil(
    (async () => {
      await self.registration.unregister();
      const pages = await self.clients.matchAll({ type: "window" });
      await Promise.all(pages.map((page) => page.navigate(page.url).catch(() => null)));
    })(),
  );
});
