// The page's interface: it gathers the key, the deviation and the zoom, asks a worker to read,
// clean, show and write, and draws what the worker hands back. No pixel is judged here.
//
// document.body.dataset.state is 'loading' until the module is ready, then 'busy' while
// anything the user asked for is under way (the view's drawing included), and 'ready' (a
// picture open) or 'empty' otherwise. Each read, clean and save is also a performance measure
// ('open', 'clean', 'save': from the user's action until the picture is shown again, or the
// file handed to the browser to download: all of it sent, when the download is streamed).
import { giveBack } from './buffers.js';
import { Downloads } from './downloads.js';
import { pageLanguage, textsFor } from './texts.js';
import { pixelAt, rezoomedScroll, visibleRegion } from './view.js';

const language = pageLanguage(navigator.languages);
const texts = textsFor(language);
const $ = (id) => document.getElementById(id);

// ------------------------------------------------------------------ the worker

class PictureWorker {
    constructor() {
        this.worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
        this.nextId = 1;
        this.pending = new Map();
        this.ending = false;
        this.worker.onmessage = (event) => this.receive(event.data);
        this.worker.onerror = (event) => {
            event.preventDefault();
            this.failAll({ kind: 'other', message: event.message || 'the worker stopped' });
        };
    }

    // Sends one request, handing over the `transfer` objects among its fields; resolves with the
    // reply, or rejects with { kind, message }.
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
class Workers {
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

    takeSpare(remove) {
        clearTimeout(this.spareTimer);
        this.spareTimer = null;
        const spare = this.spare ?? new PictureWorker();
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

// ------------------------------------------------------------------ state

const state = {
    formats: [], // the module's formats: [{ key, name, extensions, mimeType }]
    file: null, // the File read: saved as it is while no pixel changed
    facts: null, // { format, width, height, bits } of the open picture
    zoom: 1,
    mask: false,
    shown: null, // the region the canvas holds
    working: false, // a read, clean or save is under way
};

const workers = new Workers();
const downloads = new Downloads();
const viewport = $('viewport');
const extent = $('extent');
const canvas = $('picture');
const context = canvas.getContext('2d');

// What the user asked for and is not done yet: a job keeps the page busy from its start to
// its end, and a job that starts another (a clean, then the drawing) does so before it ends.
let jobs = 0;

async function track(job) {
    ++jobs;
    showState();
    try {
        return await job();
    } finally {
        --jobs;
        showState();
        if (jobs === 0)
            workers.idle();
    }
}

// The same, measured under `name` and with the buttons off: a read, clean or save.
async function work(name, job) {
    const start = performance.now();
    state.working = true;
    await track(async () => {
        try {
            await job();
        } finally {
            state.working = false;
            hideProgress();
        }
    });
    performance.measure(name, { start, end: performance.now() });
}

function showState() {
    document.body.dataset.state = !moduleReady ? 'loading' : jobs > 0 ? 'busy' : state.facts ? 'ready' : 'empty';
    $('open').disabled = state.working || !moduleReady;
    for (const id of ['save', 'clean', 'mask'])
        $(id).disabled = state.working || !state.facts;
}

// The table entry of the open picture's format.
function formatOf(facts) {
    return state.formats.find((format) => format.key === facts.format);
}

// ------------------------------------------------------------------ captions

function showCaptions() {
    document.documentElement.lang = language;
    document.title = texts.title;
    $('title').textContent = 'Halotrim';
    $('privacy').textContent = texts.privacy;
    $('open').textContent = texts.open;
    $('save').textContent = texts.save;
    $('zoom-caption').textContent = texts.zoom;
    $('key-caption').textContent = texts.key;
    $('deviation-caption').textContent = texts.deviation;
    $('key-colour').title = texts.keyColour;
    $('clean').textContent = texts.clean;
    $('failure-detail-caption').textContent = texts.detail;
    $('hint').textContent = texts.dropHint;
    canvas.title = texts.clickHint;
    showMaskCaption();
}

function showMaskCaption() {
    $('mask').textContent = state.mask ? texts.maskOn : texts.maskOff;
    $('mask').setAttribute('aria-pressed', String(state.mask));
}

// ------------------------------------------------------------------ key and deviation

const channels = ['r', 'g', 'b'];

function channelValue(input) {
    const value = Math.round(Number(input.value));
    return Number.isFinite(value) ? Math.min(255, Math.max(0, value)) : 0;
}

function key() {
    return channels.map((c) => channelValue($(`key-${c}`)));
}

function deviation() {
    return channels.map((c) => channelValue($(`deviation-${c}`)));
}

const hex = (colour) => '#' + colour.map((value) => value.toString(16).padStart(2, '0')).join('');

function setKey(colour) {
    channels.forEach((c, i) => ($(`key-${c}`).value = String(colour[i])));
    $('key-colour').value = hex(colour);
    keyChanged();
}

function keyChanged() {
    if (state.mask)
        draw();
}

for (const c of channels) {
    $(`key-${c}`).addEventListener('input', () => {
        $('key-colour').value = hex(key());
        keyChanged();
    });
}
$('key-colour').addEventListener('input', (event) => {
    const value = event.target.value;
    setKey([1, 3, 5].map((at) => parseInt(value.slice(at, at + 2), 16)));
});

// ------------------------------------------------------------------ failures and progress

function showFailure(headline, failure) {
    // The module words what is wrong in either language; a failure it does not word (the
    // module not loading at all) is told by its kind. The detail is the batch tool's own line.
    const reason = language === 'en' ? failure.reason : failure.russianReason;
    const kind = texts.failures[failure.kind] ?? texts.failures.other;
    $('failure-headline').textContent = `${headline}: ${reason || kind}.`;
    $('failure-detail').textContent = failure.message;
    $('failure').querySelector('details').hidden = language === 'en';
    $('failure').hidden = false;
}

function clearFailure() {
    $('failure').hidden = true;
}

// A job's stage is written down at once but shown only when the job lasts: a small file's
// open would make the line flicker.
let progressTimer = null;

function showProgress(message) {
    $('stage').textContent = texts.stages[message.stage] ?? '';
    const progress = $('progress');
    // Reading the file and sending it to a streamed download say how far they are; the other
    // stages show their name alone.
    progress.hidden = !message.total;
    if (message.total) {
        progress.max = message.total;
        progress.value = message.done;
    }
    progressTimer ??= setTimeout(() => ($('progress-box').hidden = false), 150);
}

function hideProgress() {
    clearTimeout(progressTimer);
    progressTimer = null;
    $('progress-box').hidden = true;
}

// ------------------------------------------------------------------ the view

function layOut() {
    extent.hidden = !state.facts;
    $('hint').hidden = Boolean(state.facts);
    if (!state.facts)
        return;
    extent.style.width = `${state.facts.width * state.zoom}px`;
    extent.style.height = `${state.facts.height * state.zoom}px`;
}

// Asks for the visible pixels and draws them; while one region is on its way, further calls
// only ask for the latest view once it has arrived. The returned promise ends with the drawing.
let drawing = null;
let drawAgain = false;

function draw() {
    if (!state.facts)
        return Promise.resolve();
    if (drawing) {
        drawAgain = true;
        return drawing;
    }
    drawing = track(async () => {
        try {
            do {
                drawAgain = false;
                const wanted = visibleRegion(state.facts, state.zoom, viewport.scrollLeft, viewport.scrollTop,
                    viewport.clientWidth, viewport.clientHeight);
                if (wanted.width === 0 || wanted.height === 0)
                    break;
                const reply = await workers.request('region', { ...wanted, maskKey: state.mask ? key() : null });
                if (reply.region && !drawAgain)
                    paint(reply.region);
            } while (drawAgain);
        } catch (failure) {
            showFailure(texts.cannotShow(state.file?.name ?? ''), failure);
        } finally {
            drawing = null;
        }
    });
    return drawing;
}

function paint(region) {
    // Setting a canvas's size, even to the one it has, makes its memory anew.
    if (canvas.width !== region.width || canvas.height !== region.height) {
        canvas.width = region.width;
        canvas.height = region.height;
    }
    context.putImageData(new ImageData(region.pixels, region.width, region.height), 0, 0);
    // The canvas has its own copy: the region's (a few megabytes for a large window) goes now.
    giveBack(region.pixels.buffer);
    canvas.style.left = `${region.x * state.zoom}px`;
    canvas.style.top = `${region.y * state.zoom}px`;
    canvas.style.width = `${region.width * state.zoom}px`;
    canvas.style.height = `${region.height * state.zoom}px`;
    canvas.dataset.region = [region.x, region.y, region.width, region.height].join(',');
    state.shown = region;
}

viewport.addEventListener('scroll', () => draw(), { passive: true });
new ResizeObserver(() => draw()).observe(viewport);

$('zoom').addEventListener('change', (event) => {
    const zoom = Number(event.target.value);
    const left = rezoomedScroll(viewport.scrollLeft, viewport.clientWidth, state.zoom, zoom);
    const top = rezoomedScroll(viewport.scrollTop, viewport.clientHeight, state.zoom, zoom);
    state.zoom = zoom;
    layOut();
    viewport.scrollTo(left, top);
    draw();
});

canvas.addEventListener('click', (event) => {
    if (!state.shown || state.working)
        return;
    const pixel = pixelAt(state.shown, state.zoom, event.offsetX, event.offsetY);
    if (!pixel)
        return;
    track(async () => {
        try {
            const reply = await workers.request('colorAt', pixel);
            if (reply.color)
                setKey(reply.color);
        } catch (failure) {
            showFailure(texts.cannotShow(state.file?.name ?? ''), failure);
        }
    });
});

$('mask').addEventListener('click', () => {
    state.mask = !state.mask;
    showMaskCaption();
    draw();
});

// ------------------------------------------------------------------ open, clean, save

function open(file) {
    clearFailure();
    return work('open', async () => {
        try {
            const reply = await workers.open(file, showProgress);
            downloads.forget();
            state.file = file;
            state.facts = reply.facts;
            $('facts').textContent = texts.facts(file.name, reply.facts, formatOf(reply.facts).name);
            $('counts').textContent = '';
            layOut();
            viewport.scrollTo(0, 0);
            state.shown = null;
        } catch (failure) {
            // The picture open before, if any, stays open.
            showFailure(texts.cannotOpen(file.name), failure);
        }
        await draw();
    });
}

$('open').addEventListener('click', () => $('file').click());
$('file').addEventListener('change', (event) => {
    const file = event.target.files[0];
    event.target.value = ''; // the same file may be chosen again
    if (file)
        open(file);
});

for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (event) => {
        if (!event.dataTransfer?.types.includes('Files'))
            return;
        event.preventDefault();
        event.dataTransfer.dropEffect = 'copy';
        document.body.classList.add('dropping');
    });
}
document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null)
        document.body.classList.remove('dropping');
});
document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    const file = event.dataTransfer?.files[0];
    if (file && !state.working && moduleReady)
        open(file);
});

$('clean').addEventListener('click', () => {
    clearFailure();
    work('clean', async () => {
        try {
            const reply = await workers.request('clean', { key: key(), deviation: deviation() }, showProgress);
            $('counts').textContent = texts.replaced(reply.counts.changed.toLocaleString(language));
        } catch (failure) {
            showFailure(texts.cannotClean(state.file.name), failure);
        }
        await draw();
    });
});

$('save').addEventListener('click', () => {
    clearFailure();
    work('save', async () => {
        const name = state.file.name;
        try {
            const { written } = await workers.request('write', {}, showProgress);
            if (!written) {
                $('counts').textContent = texts.unchangedSave;
                downloads.blob(state.file, name);
                return;
            }
            const way = await downloads.stream(name, written,
                (port) => workers.request('send', { port }, showProgress, [port]));
            if (way === 'unavailable')
                downloads.blob((await workers.request('file')).file, name);
        } catch (failure) {
            showFailure(texts.cannotSave(name), failure);
        }
    });
});

// ------------------------------------------------------------------ start

let moduleReady = false;
showCaptions();
layOut();
showState();
workers.ask('formats').then(
    (reply) => {
        state.formats = reply.formats;
        // The file picker offers what the module reads, by name and by type.
        $('file').accept = reply.formats.flatMap((format) => [...format.extensions, format.mimeType]).join(',');
        moduleReady = true;
        showState();
    },
    (failure) => showFailure(texts.cannotStart, failure));
