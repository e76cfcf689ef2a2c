// Handing a saved file to the browser to download.
//
// Streamed where the browser lets it be: the page's service worker (download/stream-worker.js,
// whose scope is the download/ folder alone) answers a hidden frame's visit to
// download/<token>/<name> with the file as an attachment whose body the picture's worker sends
// a piece at a time as the browser asks for it, so the browser writes the file to disk as it
// comes instead of holding all of it. Where no service worker can take it (none registered yet,
// none allowed, as in a private window, or the visit not answered by it), the caller hands the
// browser a Blob instead, which the browser holds whole until the page gives up its address.
// Which way works is found by trying, never by the browser's name.

// How long each answer of the service worker, or the browser's visit to it, is waited for
// before the file goes as a Blob: a stopped service worker takes a moment to start again.
const kAnswerWait = 10000;

export class Downloads {
    constructor() {
        this.registration = null;
        this.frame = null; // the frame of the last streamed download
        this.blobAddress = null; // the address of the last Blob downloaded
        if (!('serviceWorker' in navigator))
            return;
        navigator.serviceWorker
            .register(new URL('./download/stream-worker.js', import.meta.url),
                { scope: new URL('./download/', import.meta.url).href })
            .then((registration) => (this.registration = registration), () => {});
    }

    // Streams the file written last, of `written` ({ size, type }), as `name`: `send(port)` has
    // the picture's worker send it on `port` and resolves with { sent } once it is through.
    // Resolves with 'streamed', 'stopped' (the download ended early: cancelled in the browser,
    // or it stopped asking), or 'unavailable' when no service worker took it, and nothing was
    // downloaded.
    async stream(name, written, send) {
        const worker = this.registration?.active;
        if (!worker)
            return 'unavailable';
        this.forget();
        const token = crypto.randomUUID();
        const data = new MessageChannel();
        const control = new MessageChannel();
        const seen = { offered: false, started: false, withdrawn: false, loaded: false };
        let changed = () => {};
        let handedOn = false; // data.port1 went to the picture's worker
        // Resolves with whether `condition` of what was seen came true within kAnswerWait.
        const until = (condition) => new Promise((resolve) => {
            const timer = setTimeout(() => {
                changed = () => {};
                resolve(false);
            }, kAnswerWait);
            changed = () => {
                if (!condition())
                    return;
                clearTimeout(timer);
                changed = () => {};
                resolve(true);
            };
            changed();
        });
        control.port1.onmessage = ({ data: message }) => {
            Object.assign(seen, message);
            changed();
        };
        try {
            worker.postMessage({ token, name, size: written.size, type: written.type }, [data.port2, control.port2]);
            if (!(await until(() => seen.offered)))
                return 'unavailable';
            this.frame = document.createElement('iframe');
            this.frame.hidden = true;
            this.frame.src = new URL(`./download/${token}/${encodeURIComponent(name)}`, import.meta.url).href;
            document.body.append(this.frame);
            // A frame that shows a page was not given the download: the service worker did not
            // answer the visit, or the browser showed its answer instead of saving it.
            this.frame.addEventListener('load', () => {
                seen.loaded = true;
                changed();
            });
            await until(() => seen.started || seen.loaded);
            if (!seen.started) {
                control.port1.postMessage({ withdraw: true });
                await until(() => seen.started || seen.withdrawn);
                if (!seen.started)
                    return 'unavailable';
            }
            handedOn = true;
            const { sent } = await send(data.port1);
            return sent ? 'streamed' : 'stopped';
        } finally {
            control.port1.close();
            if (!handedOn)
                data.port1.close();
        }
    }

    // Downloads `blob` as `name`.
    blob(blob, name) {
        this.forget();
        this.blobAddress = URL.createObjectURL(blob);
        const link = document.createElement('a');
        link.href = this.blobAddress;
        link.download = name;
        link.click();
    }

    // Gives up what the last download held: the Blob's address, which holds the file's bytes
    // until then, and the streamed download's frame. Called at the next download, or when
    // another picture is opened, by which time the browser has long taken the file.
    forget() {
        if (this.blobAddress)
            URL.revokeObjectURL(this.blobAddress);
        this.blobAddress = null;
        this.frame?.remove();
        this.frame = null;
    }
}
