// The page's streamed downloads, a service worker whose scope is this folder only. The page
// offers a file (a token, its name, size and MIME type) with two ports: `data`, whose other end
// the picture's worker will hold and send the file's bytes on, and `control`, to the page. The
// page's hidden frame then goes to download/<token>/<name>, and the answer is the file as an
// attachment whose body is read from `data` a piece at a time, as the browser writes it to
// disk: the browser never holds the whole file, nor does any process of the page.
//
// On `control`, this worker tells the page { offered: true } once it holds the offer,
// { started: true } once the browser has asked for the file, and { withdrawn: true } when the
// page takes back ({ withdraw: true }) an offer the browser has not asked for; an offer asked
// for is not withdrawn. On `data` it asks { pull: true } for each piece, and says
// { stop: true } when the download ends early; the sender answers a pull with { piece } (an
// ArrayBuffer) or { end: true }, or says { stop: true } itself when it gives up.
'use strict';

const offers = new Map(); // token → { name, size, type, data, control }

// A file a page offers is asked for at once; a newer version of this worker has nothing to
// wait for, and a download in flight is served to its end by the version that began it.
self.addEventListener('install', () => self.skipWaiting());

self.addEventListener('message', (event) => {
    const { token, name, size, type } = event.data ?? {};
    const [data, control] = event.ports;
    if (typeof token !== 'string' || !data || !control)
        return;
    offers.set(token, { name, size, type, data, control });
    control.onmessage = ({ data: message }) => {
        if (!message?.withdraw || !offers.has(token))
            return;
        offers.delete(token);
        data.postMessage({ stop: true });
        data.close();
        control.postMessage({ withdrawn: true });
        control.close();
    };
    control.postMessage({ offered: true });
});

self.addEventListener('fetch', (event) => {
    // download/<token>/<name>: nothing else under this folder is ever asked for but this
    // worker's own script, which the browser fetches past it.
    const [token] = new URL(event.request.url).pathname.split('/').slice(-2);
    const offer = offers.get(token);
    if (!offer) {
        // Withdrawn, or offered to a worker that has been stopped since: the page saves the
        // file another way.
        event.respondWith(new Response('', { status: 404, headers: { 'Content-Type': 'text/plain' } }));
        return;
    }
    offers.delete(token);
    offer.control.postMessage({ started: true });
    offer.control.close();
    const { body, finished } = pieceStream(offer.data);
    event.respondWith(new Response(body, {
        headers: {
            'Content-Type': offer.type,
            'Content-Length': String(offer.size),
            'Content-Disposition': attachment(offer.name),
            'X-Content-Type-Options': 'nosniff',
        },
    }));
    // The browser stops an idle service worker; this one is busy until the file is through.
    event.waitUntil(finished);
});

// How many pieces the stream holds while the browser writes the one before them.
const kPiecesAhead = 2;

// A stream of the pieces `port` sends, asked for one at a time as the browser reads the stream,
// so that the sender copies a piece out of the picture only when the browser is nearly ready to
// write it. `finished` resolves when the stream has ended, whichever way.
//
// A piece the browser has written is garbage, which the engine would collect only after tens
// of megabytes of it (the buffers' memory is not its own heap's): each is given back at once
// instead (giveBack), once the browser has taken two more pieces after it; the browser takes a
// piece only when it has written all of the one before.
function pieceStream(port) {
    let finish;
    const finished = new Promise((resolve) => (finish = resolve));
    let answer = null; // the pull waiting for the sender's answer
    const pieces = []; // every piece enqueued, null once given back
    let givenBack = 0; // pieces[0 .. givenBack) are given back
    const end = () => {
        port.onmessage = null;
        port.close();
        finish();
    };
    const body = new ReadableStream({
        start(controller) {
            port.onmessage = ({ data }) => {
                const waiting = answer;
                answer = null;
                if (data?.piece instanceof ArrayBuffer) {
                    pieces.push(new Uint8Array(data.piece));
                    controller.enqueue(pieces.at(-1));
                } else if (data?.end) {
                    controller.close();
                    end();
                } else {
                    controller.error(new Error('the page stopped sending the file'));
                    end();
                }
                waiting?.();
            };
        },
        pull(controller) {
            const taken = pieces.length - (kPiecesAhead - controller.desiredSize);
            for (; givenBack < taken - 2; ++givenBack) {
                giveBack(pieces[givenBack].buffer);
                pieces[givenBack] = null;
            }
            return new Promise((resolve) => {
                answer = resolve;
                port.postMessage({ pull: true });
            });
        },
        cancel() {
            port.postMessage({ stop: true });
            end();
        },
    }, new CountQueuingStrategy({ highWaterMark: kPiecesAhead }));
    return { body, finished };
}

// Gives a buffer's memory back at once, as the page's buffers.js does: handed, transferred, to a
// message that is never delivered, it is freed there and then.
function giveBack(buffer) {
    const { port1, port2 } = new MessageChannel();
    port1.postMessage(null, [buffer]);
    port1.close();
    port2.close();
}

// The Content-Disposition of an attachment named `name`: the name as UTF-8 (RFC 6266's
// filename*), and for a browser that reads only `filename`, the name with every character
// outside printable ASCII, and the quote and backslash, as '_'.
function attachment(name) {
    const plain = name.replace(/[^\x20-\x7E]|["\\]/g, '_');
    const encoded = encodeURIComponent(name).replace(/['()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
    return `attachment; filename="${plain}"; filename*=UTF-8''${encoded}`;
}
