// The page's workers, each holding one WebAssembly module: requests to one and its replies, and
// which worker holds the open picture.

// The module, compiled once for every worker: each is sent it and instantiates it, in a
// millisecond, rather than fetching and compiling it anew; and the engine's fuller compilation
// of the busy functions, once made in one worker, serves them all.
let compiled = null;

function compiledModule() {
    compiled ??= fetch(new URL('./halotrim.wasm', import.meta.url)).then((response) => {
        if (!response.ok)
            throw new Error(`${response.url}: ${response.status} ${response.statusText}`);
        return response.headers.get('Content-Type')?.startsWith('application/wasm')
            ? WebAssembly.compileStreaming(response)
            : response.arrayBuffer().then((bytes) => WebAssembly.compile(bytes));
    });
    return compiled;
}

export class PictureWorker {
    // With `warmUp`, the worker readies its module for a large picture as it starts (see
    // worker.js); else it does so only for a set's first large file.
    constructor({ warmUp = true } = {}) {
        this.worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
        this.nextId = 1;
        this.pending = new Map();
        this.ending = false;
        this.worker.onmessage = (event) => this.receive(event.data);
        this.worker.onerror = (event) => {
            event.preventDefault();
            this.failAll({ kind: 'other', message: event.message || 'the worker stopped' });
        };
        compiledModule().then((module) => this.worker.postMessage({ type: 'module', module }),
            (error) => this.worker.postMessage({ type: 'module', failure: String(error?.message ?? error) }));
        if (warmUp)
            this.request('warmUp').catch(() => {});
    }

    // Sends one request; resolves with the reply, or rejects with { kind, message }.
    // `transfer` lists the objects among `fields` (buffers, a port) handed over to the worker
    // rather than copied.
    request(type, fields = {}, onProgress = null, transfer = []) {
        const id = this.nextId++;
        return new Promise((resolve, reject) => {
            this.pending.set(id, { resolve, reject, onProgress });
            this.worker.postMessage({ id, type, ...fields }, transfer);
        });
    }

    receive(message) {
        const waiting = this.pending.get(message.id);
        if (!waiting)
            return;
        if (message.type === 'progress') {
            waiting.onProgress?.(message);
            return;
        }
        this.pending.delete(message.id);
        if (message.ok)
            waiting.resolve(message);
        else
            waiting.reject(message.failure);
        if (this.ending && this.pending.size === 0)
            this.worker.terminate();
    }

    failAll(failure) {
        for (const waiting of this.pending.values())
            waiting.reject(failure);
        this.pending.clear();
    }

    // Ends the worker, and with it all its memory, once what was asked of it is answered.
    end() {
        this.ending = true;
        if (this.pending.size === 0)
            this.worker.terminate();
    }
}

// The workers: the one that holds the open picture, and a spare, its module loaded and warmed
// up, which the next open goes to. A WebAssembly memory never shrinks, so a large picture's
// memory is given back only with its worker: once an open succeeds, the worker that held the
// picture before ends; an open that fails ends the spare that tried it, and the picture open
// before stays. The next spare starts once the page has been idle a while, so that its loading
// competes with nothing the user waits for; an open that finds none starts one at once.
export class Workers {
    constructor() {
        this.current = null;
        this.spare = new PictureWorker();
        this.spareTimer = null;
    }

    // A request about the open picture.
    request(type, fields = {}, onProgress = null, transfer = []) {
        return this.current.request(type, fields, onProgress, transfer);
    }

    // A request of the spare that needs no picture (what the module reads, say).
    ask(type, fields = {}) {
        return this.takeSpare(false).request(type, fields);
    }

    async open(file, onProgress) {
        const worker = this.takeSpare(true);
        try {
            const reply = await worker.request('open', { file }, onProgress);
            this.current?.end();
            this.current = worker;
            return reply;
        } catch (failure) {
            worker.end();
            throw failure;
        }
    }

    // No picture open: its worker ends.
    close() {
        this.current?.end();
        this.current = null;
    }

    // The spare worker, made ready now if there is none (warmed up as `warmUp` says, see
    // PictureWorker); with `remove`, it is the caller's, to end when done, and the next spare is
    // made when the page is idle.
    takeSpare(remove, { warmUp = true } = {}) {
        clearTimeout(this.spareTimer);
        this.spareTimer = null;
        const spare = this.spare ?? new PictureWorker({ warmUp });
        this.spare = remove ? null : spare;
        return spare;
    }

    // The page has nothing under way: a spare is made ready soon, unless work comes first.
    idle() {
        if (this.spare || this.spareTimer !== null)
            return;
        this.spareTimer = setTimeout(() => {
            this.spareTimer = null;
            this.spare ??= new PictureWorker();
        }, kSpareDelay);
    }
}

// How long the page is idle before the next spare worker starts.
const kSpareDelay = 1000;
