// The page's interface: it gathers the key, the deviation and the zoom, asks a worker to read,
// clean, show and write, and draws what the worker hands back. No pixel is judged here.
//
// The files given together make a set: one file is opened and shown as the desktop program
// shows it; several are listed, each with its state, and the view shows the one selected.
// Every clean applies to the whole set, and a save writes the whole set (one file as itself,
// several as one ZIP archive, or into a folder).
//
// document.body.dataset.state is 'loading' until the module is ready, then 'busy' while
// anything the user asked for is under way (the view's drawing included), and 'ready' (a
// picture open or a set listed) or 'empty' otherwise. Each read, clean and save is also a
// performance measure ('open', 'clean', 'save': from the user's action until the picture is
// shown again, or the file handed to the browser to download: all of it sent, when the download
// is streamed).
import { giveBack } from './buffers.js';
import { Downloads } from './downloads.js';
import { droppedFiles, distinctNames, nameInFormat, pickedFiles } from './files.js';
import { cleanEntries, countStates, entryState, FolderSink, newEntry, readAhead, saveEntries, ZipSink } from './jobs.js';
import { pageLanguage, textsFor } from './texts.js';
import { kZooms, pixelAt, rezoomedScroll, visibleRegion } from './view.js';
import { Workers } from './workers.js';

const language = pageLanguage(navigator.languages);
const texts = textsFor(language);
const $ = (id) => document.getElementById(id);
// A count as the page's language writes it; one formatter for all, since making one for each
// number costs more than the rest of a small file's row.
const number = ((format) => (value) => format.format(value))(new Intl.NumberFormat(language));

// ------------------------------------------------------------------ state

const state = {
    formats: [], // the module's formats: [{ key, name, extensions, mimeType }]
    transparentFormat: null, // the entry of the format files with a transparent key are saved in
    file: null, // the File shown: saved as it is while no pixel changed
    facts: null, // { format, width, height, bits } of the open picture
    zoom: 1,
    mask: false,
    // The fringe view: what a clean with the key and deviation fields would replace, shown as
    // the batch tool's preview shows it. `fringeShown` is the window the view and the count are
    // of, { key, deviation, mark, count }, as the worker last answered for the whole picture.
    fringe: false,
    fringeShown: null,
    shown: null, // the region the canvas holds
    working: false, // a read, clean or save is under way
    entries: [], // the set: see jobs.js; one entry for a file opened alone
    shownEntry: null, // the entry the view shows
    steps: [], // the cleans done since the set was given, in order: [{ key, deviation }]
    undo: null, // what Ctrl+Z puts back: { entries: [entryState...] }, or null
    // The set's archive as the last clean left it, made as it cleaned: { steps, archive,
    // written }; a save with the same cleans downloads it as it is.
    prepared: null,
    // The set's files, read from the moment it was given (readAhead) for its first clean or
    // save, which reads them so with no wait; null once one has taken them.
    reads: null,
    unsaved: false, // a clean changed something that no save has written since
};

const workers = new Workers();
const downloads = new Downloads();
const viewport = $('viewport');
const extent = $('extent');
const canvas = $('picture');
const context = canvas.getContext('2d');

const many = () => state.entries.length > 1;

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
        if (jobs === 0) {
            workers.idle();
            openQueued();
        }
    }
}

// The same, measured under `name` and with the buttons off: a read, clean or save. The
// button that asked for it (`pressed`) keeps the focus, which its being disabled meanwhile
// would have given to the page.
async function work(name, job, pressed = null) {
    const start = performance.now();
    state.working = true;
    await track(async () => {
        try {
            await job();
        } finally {
            state.working = false;
            hideProgress();
        }
        // What the fringe view was asked for meanwhile, before the page is done.
        if (surveyAfterWork) {
            surveyAfterWork = false;
            await surveyFringe();
        }
    });
    performance.measure(name, { start, end: performance.now() });
    if (pressed && !pressed.disabled && (document.activeElement === document.body || !document.activeElement))
        pressed.focus();
}

function showState() {
    const ready = state.facts || state.entries.length > 0;
    document.body.dataset.state = !moduleReady ? 'loading' : jobs > 0 ? 'busy' : ready ? 'ready' : 'empty';
    $('open').disabled = state.working || !moduleReady;
    $('mask').disabled = state.working || !state.facts;
    $('fringe').disabled = state.working || !state.facts;
    $('auto').disabled = state.working || !state.facts;
    $('clean').disabled = state.working || !ready;
    $('save').disabled = state.working || !ready;
    $('save-folder').hidden = !('showDirectoryPicker' in window);
    $('save-folder').disabled = state.working || !ready;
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
    $('save-folder').textContent = texts.saveFolder;
    $('zoom-caption').textContent = texts.zoom;
    $('key-caption').textContent = texts.key;
    $('deviation-caption').textContent = texts.deviation;
    $('key-colour').title = texts.keyColour;
    $('key-colour').setAttribute('aria-label', texts.keyColour);
    for (const c of channels) {
        $(`key-${c}`).setAttribute('aria-label', texts.keyField(c.toUpperCase()));
        $(`deviation-${c}`).setAttribute('aria-label', texts.deviationField(c.toUpperCase()));
    }
    $('key-help').textContent = texts.keyHelp;
    $('deviation-help').textContent = texts.deviationHelp;
    $('fringe-help').textContent = texts.fringeHelp;
    $('auto').textContent = texts.auto;
    $('clean').textContent = texts.clean;
    $('failure-detail-caption').textContent = texts.detail;
    $('hint').textContent = texts.dropHint;
    $('set-caption').textContent = texts.filesCaption;
    canvas.title = texts.clickHint;
    showMaskCaption();
}

// The captions that name a format, once the module has said which.
function showFormatCaptions() {
    const format = state.transparentFormat.name;
    $('transparent-caption').textContent = texts.transparent(format);
    $('transparent-help').textContent = texts.transparentHelp(format);
}

// The mask's and the fringe's buttons: at most one of the two views is on.
function showMaskCaption() {
    $('mask').textContent = state.mask ? texts.maskOn : texts.maskOff;
    $('mask').setAttribute('aria-pressed', String(state.mask));
    $('fringe').textContent = state.fringe ? texts.fringeOn : texts.fringeOff;
    $('fringe').setAttribute('aria-pressed', String(state.fringe));
    showFringeCount();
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
    windowChanged();
}

// The key or the deviation changed: the fringe view follows at once.
function windowChanged() {
    if (state.fringe)
        surveyFringe();
}

// The field's own value becomes what is used: a value past 0..255 is put in range where it
// stands, and the page says so until the next clean.
let fieldNotes = [];

function correctField(input, field) {
    const typed = Number(input.value);
    if (input.value === '' || !Number.isFinite(typed))
        return;
    const used = channelValue(input);
    if (String(used) === input.value)
        return;
    input.value = String(used);
    if (typed > 255)
        fieldNotes.push(texts.warnings.aboveMaximum(field));
    else if (typed < 0)
        fieldNotes.push(texts.warnings.belowMinimum(field));
    showWarnings(fieldNotes);
}

for (const c of channels) {
    $(`key-${c}`).addEventListener('input', () => {
        $('key-colour').value = hex(key());
        keyChanged();
    });
    for (const [prefix, field] of [['key', texts.keyField], ['deviation', texts.deviationField]]) {
        $(`${prefix}-${c}`).addEventListener('change', (event) => correctField(event.target, field(c.toUpperCase())));
    }
}
for (const c of channels)
    $(`deviation-${c}`).addEventListener('input', windowChanged);
$('key-colour').addEventListener('input', (event) => {
    const value = event.target.value;
    setKey([1, 3, 5].map((at) => parseInt(value.slice(at, at + 2), 16)));
});

// ------------------------------------------------------------------ failures, warnings and progress

function failureReason(failure) {
    // The module words what is wrong in either language; a failure it does not word (the
    // module not loading at all) is told by its kind.
    const reason = language === 'en' ? failure.reason : failure.russianReason;
    return reason || (texts.failures[failure.kind] ?? texts.failures.other);
}

function showFailure(headline, failure) {
    // The detail is the batch tool's own line.
    $('failure-headline').textContent = `${headline}: ${failureReason(failure)}.`;
    $('failure-detail').textContent = failure.message;
    $('failure').querySelector('details').hidden = language === 'en';
    $('failure').hidden = false;
}

function clearFailure() {
    $('failure').hidden = true;
}

// What the user should know of the key and the deviation used, beside the count.
function showWarnings(lines) {
    $('warnings').textContent = lines.join('; ');
    $('warnings').hidden = lines.length === 0;
}

// What a clean's counts warn of, as the batch tool warns of it.
function cleanWarnings(counts, step) {
    const lines = [];
    if (counts.nearestEntry !== null && counts.nearestEntry !== undefined && counts.changed + counts.key > 0)
        lines.push(texts.warnings.nearest(step.key.join(','), counts.nearestEntry, counts.nearestColor.join(',')));
    if (counts.transparencyChanged > 0)
        lines.push(texts.warnings.transparency(number(counts.transparencyChanged)));
    return lines;
}

function zeroDeviationWarning(window) {
    const zero = channels.filter((c, i) => window.deviation[i] === 0).map((c) => c.toUpperCase());
    return zero.length > 0 ? [texts.warnings.zeroDeviation(zero.join(', '))] : [];
}

// A message in the status line, which is read out: the count, the progress, what was saved.
function say(text) {
    $('counts').textContent = text;
}

// A job's stage is written down at once but shown only when the job lasts: a small file's
// open would make the line flicker.
let progressTimer = null;

function showProgress(message) {
    const total = message.total;
    $('stage').textContent = (texts.stages[message.stage] ?? '')
        + (message.files ? ` ${texts.fileProgress(message.done, total)}` : '');
    const progress = $('progress');
    // Reading the file, sending it to a streamed download, and a set's files say how far they
    // are; the other stages show their name alone.
    progress.hidden = !total;
    if (total) {
        progress.max = total;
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
    $('hint').hidden = Boolean(state.facts) || many();
    if (!state.facts)
        return;
    extent.style.width = `${state.facts.width * state.zoom}px`;
    extent.style.height = `${state.facts.height * state.zoom}px`;
}

// A question to the picture's worker that the page asks again and again (the view as it
// scrolls, the fringe as the fields are typed in): while one answer is on its way, further
// calls only have `ask` run once more when it has arrived, with the page as it is then, rather
// than once for each call. `ask(askedAgain)` tells by askedAgain() whether an answer it has is
// old already. Returns the function that calls; its promise ends with the last answer.
function latestWins(ask) {
    let asking = null;
    let again = false;
    return () => {
        if (asking) {
            again = true;
            return asking;
        }
        asking = track(async () => {
            try {
                do {
                    again = false;
                    await ask(() => again);
                } while (again);
            } finally {
                asking = null;
            }
        });
        return asking;
    };
}

// Asks for the visible pixels and draws them. The returned promise ends with the drawing.
const drawLatest = latestWins(async (askedAgain) => {
    if (!state.facts)
        return;
    const wanted = visibleRegion(state.facts, state.zoom, viewport.scrollLeft, viewport.scrollTop,
        viewport.clientWidth, viewport.clientHeight);
    if (wanted.width === 0 || wanted.height === 0)
        return;
    try {
        const reply = await workers.request('region', { ...wanted, maskKey: state.mask ? key() : null,
            fringe: state.fringe ? state.fringeShown : null });
        if (reply.region && !askedAgain())
            paint(reply.region);
    } catch (failure) {
        showFailure(texts.cannotShow(state.file?.name ?? ''), failure);
    }
});

function draw() {
    return state.facts ? drawLatest() : Promise.resolve();
}

function paint(region) {
    // Setting a canvas's size, even to the one it has, makes its memory anew.
    if (canvas.width !== region.width || canvas.height !== region.height) {
        canvas.width = region.width;
        canvas.height = region.height;
    }
    context.putImageData(new ImageData(region.pixels, region.width, region.height), 0, 0);
    canvas.style.left = `${region.x * state.zoom}px`;
    canvas.style.top = `${region.y * state.zoom}px`;
    canvas.style.width = `${region.width * state.zoom}px`;
    canvas.style.height = `${region.height * state.zoom}px`;
    canvas.dataset.region = [region.x, region.y, region.width, region.height].join(',');
    state.shown = region;
    // The canvas has its own copy: the region's (a few megabytes for a large window) goes now.
    giveBack(region.pixels.buffer);
}

viewport.addEventListener('scroll', () => draw(), { passive: true });
new ResizeObserver(() => draw()).observe(viewport);

function setZoom(zoom) {
    const left = rezoomedScroll(viewport.scrollLeft, viewport.clientWidth, state.zoom, zoom);
    const top = rezoomedScroll(viewport.scrollTop, viewport.clientHeight, state.zoom, zoom);
    state.zoom = zoom;
    $('zoom').value = String(zoom);
    layOut();
    viewport.scrollTo(left, top);
    draw();
}

$('zoom').addEventListener('change', (event) => setZoom(Number(event.target.value)));

// The next zoom up (`step` 1) or down (-1), staying at the ends.
function stepZoom(step) {
    const at = kZooms.indexOf(state.zoom);
    const next = kZooms[Math.min(kZooms.length - 1, Math.max(0, at + step))];
    if (next !== state.zoom)
        setZoom(next);
}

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
    state.fringe = false;
    showMaskCaption();
    draw();
});

$('fringe').addEventListener('click', () => {
    state.fringe = !state.fringe;
    state.mask = false;
    showMaskCaption();
    refreshView();
});

// The view as it is now: with the fringe on, what the fields' window replaces in the whole
// picture is asked for first, and the view then drawn with it.
function refreshView() {
    return state.fringe ? surveyFringe() : draw();
}

// Draws the fringe view of the key and deviation fields and asks the worker what a clean with
// them would replace now in the whole picture, then shows the count. The view needs only what is
// visible of it and comes first, marked in the colour chosen last; the whole picture's answer
// may choose another, and the view is then drawn again. Typing in a field of a large sheet asks
// once more when an answer comes, not once a keystroke (latestWins). While a read, clean or save
// is under way the question waits until it is done (a save's file waits in the worker to be
// sent, and nothing may come between), and is asked then, within it. Each answer is a
// performance measure, 'fringe', from the first change it answers until the count is shown,
// and the view before it 'fringe-view', until the view is drawn.
let surveyAfterWork = false;
let surveyAsked = null;

const surveyLatest = latestWins(async (askedAgain) => {
    if (!state.fringe || !state.facts)
        return;
    if (state.working) {
        surveyAfterWork = true;
        return;
    }
    const since = surveyAsked ?? performance.now();
    surveyAsked = null;
    const fields = { key: key(), deviation: deviation() };
    const lastMark = state.fringeShown?.mark;
    let viewDrawn = null;
    if (lastMark) {
        state.fringeShown = { ...state.fringeShown, ...fields };
        viewDrawn = draw().then(() => performance.measure('fringe-view', { start: since, end: performance.now() }));
    }
    try {
        const reply = await workers.request('fringe', fields);
        if (askedAgain())
            return;
        state.fringeShown = { ...fields, mark: reply.mark, count: reply.count };
        showFringeCount();
        performance.measure('fringe', { start: since, end: performance.now() });
        await (viewDrawn && sameColour(lastMark, reply.mark) ? viewDrawn : draw());
    } catch (failure) {
        showFailure(texts.cannotShow(state.file?.name ?? ''), failure);
    }
});

function surveyFringe() {
    if (!state.fringe || !state.facts)
        return Promise.resolve();
    surveyAsked ??= performance.now();
    if (state.working) {
        surveyAfterWork = true;
        return Promise.resolve();
    }
    return surveyLatest();
}

const sameColour = (a, b) => a.every((value, c) => value === b[c]);

function showFringeCount() {
    const count = state.fringeShown?.count;
    const shown = state.fringe && state.facts && count !== undefined;
    $('fringe-count').hidden = !shown;
    $('fringe-count').textContent = shown ? texts.fringeCount(number(count), count) : '';
}

// "Auto": the key becomes the colour on at least half of the picture's border, as the batch
// tool's --key auto takes it; without one the key stays, and the page says why.
$('auto').addEventListener('click', () => {
    if (!state.facts || state.working)
        return;
    clearFailure();
    track(async () => {
        try {
            const border = await workers.request('borderKey');
            if (border.key) {
                showWarnings([]);
                setKey(border.key);
            } else {
                showWarnings([border.borderPixels === 0 ? texts.emptyBorder
                    : texts.noBorderKey(border.commonest.join(','), number(border.commonestPixels),
                        number(border.borderPixels), border.borderPixels)]);
            }
        } catch (failure) {
            showFailure(texts.cannotShow(state.file?.name ?? ''), failure);
        }
    });
});

// ------------------------------------------------------------------ the set's list

function entryText(entry) {
    const notSaved = entry.notSaved ? [texts.fileStates.notSaved(failureReason(entry.notSaved))] : [];
    switch (entry.state) {
    case 'cleaned':
        return [texts.fileStates.cleaned(number(entry.changed)), ...entry.warnings, ...notSaved].join('; ');
    case 'failed':
        return texts.fileStates.failed(failureReason(entry.failure));
    default:
        return [texts.fileStates[entry.state], ...notSaved].join('; ');
    }
}

// The list is made once for a set; each row then changes alone as its file's state does,
// and only in what changed: a set of 500 sprites is cleaned faster than rows are rewritten.
let rows = []; // { row, name, status } for each entry

function showList() {
    $('set').hidden = !many();
    const list = $('files');
    list.replaceChildren();
    rows = [];
    if (!many())
        return;
    const made = document.createDocumentFragment();
    for (const [index, entry] of state.entries.entries()) {
        const row = document.createElement('li');
        const name = document.createElement('button');
        name.type = 'button';
        name.className = 'file-name';
        name.textContent = entry.name;
        name.addEventListener('click', () => select(index));
        const status = document.createElement('span');
        status.className = 'file-state';
        row.dataset.name = entry.name;
        row.append(name, ' ', status);
        made.append(row);
        rows.push({ row, name, status });
        showEntry(index);
    }
    list.append(made);
    showSummary();
}

function showEntry(index) {
    const shown = rows[index];
    if (!shown)
        return;
    const entry = state.entries[index];
    const text = entryText(entry);
    const current = String(entry === state.shownEntry);
    if (shown.row.dataset.state !== entry.state)
        shown.row.dataset.state = entry.state;
    if (shown.status.textContent !== text)
        shown.status.textContent = text;
    if (shown.name.getAttribute('aria-current') !== current)
        shown.name.setAttribute('aria-current', current);
}

// A pass over the set shows its files' rows and its progress a few times a second, not at every
// file: each change would have the browser lay out and paint the list once more, which over a
// set of sprites took more of the page's thread than the files' reads.
const kFilesShownEvery = 100; // milliseconds
const filesToShow = new Set();
let progressToShow = null;
let filesTimer = null;

function showFileSoon(index, progress) {
    filesToShow.add(index);
    progressToShow = progress;
    filesTimer ??= setTimeout(showFilesNow, kFilesShownEvery);
}

function showFilesNow() {
    clearTimeout(filesTimer);
    filesTimer = null;
    filesToShow.forEach(showEntry);
    filesToShow.clear();
    if (progressToShow)
        showProgress(progressToShow);
    progressToShow = null;
}

function showSummary() {
    $('summary').textContent = many() ? texts.summary(countStates(state.entries)) : '';
}

// ------------------------------------------------------------------ open

// Opens `entry`'s file in the view, cleaned with the set's cleans so far; returns the last
// clean's reply, or null. Throws the failure of the read or a clean; the picture shown
// before then stays.
async function openInView(entry, onProgress = null) {
    const reply = await workers.open(entry.file, onProgress);
    let cleaned = null;
    for (const step of state.steps)
        cleaned = await workers.request('clean', step);
    downloads.forget();
    state.file = entry.file;
    state.shownEntry = entry;
    state.facts = reply.facts;
    $('facts').textContent = texts.facts(entry.name, reply.facts, formatOf(reply.facts).name);
    layOut();
    viewport.scrollTo(0, 0);
    state.shown = null;
    return cleaned;
}

function closeView() {
    workers.close();
    state.file = null;
    state.facts = null;
    state.shown = null;
    state.shownEntry = null;
    $('facts').textContent = '';
    layOut();
}

// A new set of files. One file is opened as the desktop program opens one: a file that cannot
// be read leaves the picture (or the set) open before as it was. Several files replace the
// set, and the first is shown.
function openFiles(files, pressed = null) {
    if (files.length === 0)
        return Promise.resolve();
    clearFailure();
    const given = distinctNames(files).map(newEntry);
    return work('open', async () => {
        if (given.length === 1) {
            try {
                await openInView(given[0], showProgress);
                startSet(given);
            } catch (failure) {
                showFailure(texts.cannotOpen(given[0].name), failure);
            }
        } else {
            startSet(given);
            await showSelected(0);
            setWorkers(); // the view took the spare: these start now, beside the user's look
        }
        await refreshView();
    }, pressed);
}

function startSet(entries) {
    endSetWorkers();
    state.entries = entries;
    state.reads = entries.length > 1 ? readAhead(entries.map((entry) => entry.file)) : null;
    state.steps = [];
    state.prepared = null;
    state.undo = null;
    state.unsaved = false;
    if (state.shownEntry && !entries.includes(state.shownEntry))
        closeView();
    say('');
    showWarnings([]);
    showList();
}

// Shows the set's entry `index` in the view; a file that cannot be read is marked so.
async function showSelected(index) {
    const entry = state.entries[index];
    try {
        const cleaned = await openInView(entry, showProgress);
        say(cleaned ? texts.replaced(number(cleaned.counts.changed)) : '');
    } catch (failure) {
        closeView();
        entry.state = 'failed';
        entry.failure = failure;
        showFailure(texts.cannotOpen(entry.name), failure);
    }
    state.entries.forEach((_, i) => showEntry(i));
    showSummary();
}

function select(index) {
    if (state.working)
        return;
    clearFailure();
    work('open', async () => {
        await showSelected(index);
        await refreshView();
    }, rows[index]?.name);
}

$('open').addEventListener('click', () => $('file').click());
$('file').addEventListener('change', (event) => {
    const files = pickedFiles(event.target.files);
    event.target.value = ''; // the same file may be chosen again
    openFiles(files, $('open'));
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

// Files dropped while the page works wait until it is done; a later drop takes the place of
// one still waiting.
let queuedFiles = null;

function openQueued() {
    if (!queuedFiles || state.working || !moduleReady)
        return;
    const files = queuedFiles;
    queuedFiles = null;
    openFiles(files);
}

document.addEventListener('drop', async (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    const extensions = state.formats.flatMap((format) => format.extensions);
    const files = await droppedFiles(event.dataTransfer, extensions);
    if (files.length === 0) {
        say(texts.noPictures);
        return;
    }
    if (state.working || !moduleReady || jobs > 0) {
        queuedFiles = files;
        say(texts.queued(files.length));
        return;
    }
    openFiles(files);
});

// ------------------------------------------------------------------ clean and undo

// The workers of the set's passes, the set's own: made as the set is given, so that they are
// ready when the set is first cleaned, and ended with the set, their memory with them. Two,
// each cleaning a batch of files while the other does: as many as the batch tool's threads on
// a machine of two cores, and no more pictures held at once than two.
const kSetWorkers = Math.max(1, Math.min(2, navigator.hardwareConcurrency || 1));
let workersOfSet = null;

function setWorkers() {
    workersOfSet ??= Array.from({ length: kSetWorkers }, () => workers.takeSpare(true, { warmUp: false }));
    return workersOfSet;
}

function takeReads() {
    const reads = state.reads;
    state.reads = null;
    return reads;
}

function endSetWorkers() {
    workersOfSet?.forEach((worker) => worker.end());
    workersOfSet = null;
}

$('clean').addEventListener('click', () => {
    clearFailure();
    const step = { key: key(), deviation: deviation() };
    work('clean', async () => {
        state.undo = { entries: state.entries.map(entryState), steps: state.steps };
        state.steps = [...state.steps, step];
        const warnings = [...zeroDeviationWarning(step)];
        fieldNotes = [];
        if (many()) {
            const total = state.entries.length;
            // The archive is made as the files are cleaned: saving it then reads none again.
            // With the transparent choice the save writes other files, and none is made.
            state.prepared = null;
            const sink = $('transparent').checked ? null : new ZipSink();
            const written = await cleanEntries(setWorkers(), state.entries, state.steps, cleanWarnings,
                (index) => showFileSoon(index, { stage: 'cleaningFiles', done: index + 1, total, files: true }),
                { sink, reads: takeReads() }).finally(showFilesNow);
            state.prepared = sink && { steps: state.steps, archive: sink.finish(), written };
            showSummary();
            say(texts.summary(countStates(state.entries)));
        }
        if (state.facts) {
            try {
                const reply = await workers.request('clean', step, showProgress);
                warnings.push(...cleanWarnings(reply.counts, step));
                if (!many()) {
                    const entry = state.shownEntry;
                    entry.state = reply.changed ? 'cleaned' : 'unchanged';
                    entry.changed = reply.counts.changed;
                    say(texts.replaced(number(reply.counts.changed)));
                }
            } catch (failure) {
                showFailure(texts.cannotClean(state.file.name), failure);
            }
        }
        showWarnings(warnings);
        state.unsaved = state.entries.some((entry) => entry.state === 'cleaned');
        await refreshView();
    }, $('clean'));
});

// Ctrl+Z: the set as it was before the last clean, once; opening files forgets it. The view's
// file is read again and cleaned with the cleans before the last.
function undo() {
    if (state.working)
        return;
    if (!state.undo) {
        say(texts.nothingToUndo);
        return;
    }
    const { entries, steps } = state.undo;
    state.undo = null;
    clearFailure();
    work('undo', async () => {
        state.steps = steps;
        entries.forEach((before, i) => Object.assign(state.entries[i], before, { notSaved: null }));
        state.entries.forEach((_, i) => showEntry(i));
        showSummary();
        state.unsaved = state.entries.some((entry) => entry.state === 'cleaned');
        if (state.shownEntry) {
            try {
                await openInView(state.shownEntry);
            } catch (failure) {
                showFailure(texts.cannotOpen(state.shownEntry.name), failure);
            }
        }
        showWarnings([]);
        say(texts.undone);
        await refreshView();
    });
}

// ------------------------------------------------------------------ save

// The key a transparent save makes transparent: the last clean's, as the batch tool's
// --transparent writes each file with its run's key; the fields' before any clean.
function transparentKey() {
    return state.steps.at(-1)?.key ?? key();
}

// How the set is to be written (jobs.js): as cleaned, in the files' own formats (null), or with
// the transparent choice with the key transparent, each under a name of the format that is then
// in, as the batch tool names it, made distinct where two files would take the same.
function setOutput() {
    if (!$('transparent').checked)
        return null;
    const renamed = state.entries.map(({ file, name }) =>
        ({ file, name: nameInFormat(name, state.transparentFormat, state.formats) }));
    return { transparentKey: transparentKey(), names: distinctNames(renamed).map(({ name }) => name) };
}

// Writes the set to `sink`, one file at a time, as `output` says; returns how many were written.
async function saveSet(sink, output) {
    const total = state.entries.length;
    const written = await saveEntries(setWorkers(), state.entries, state.steps, sink,
        (index) => showFileSoon(index, { stage: 'savingFiles', done: index + 1, total, files: true }),
        { output, reads: takeReads() }).finally(showFilesNow);
    showSummary();
    return written;
}

$('save').addEventListener('click', () => {
    clearFailure();
    work('save', async () => {
        if (many()) {
            try {
                // The archive the last clean made holds the files in their own formats.
                const output = setOutput();
                let { archive, written } = !output && state.prepared?.steps === state.steps ? state.prepared : {};
                if (!archive) {
                    const sink = new ZipSink();
                    written = await saveSet(sink, output);
                    archive = sink.finish();
                }
                // A Blob already, of the pieces the browser was handed as the archive was
                // made: a stream through the download's service worker would spare no memory.
                downloads.blob(archive, texts.zipName);
                state.unsaved = false;
                say(texts.savedZip(written));
            } catch (failure) {
                showFailure(texts.cannotSave(texts.zipName), failureOf(failure));
            }
            return;
        }
        // With the transparent choice, the file as the batch tool's --transparent writes it, in
        // the format it is written in, under a name of that format.
        const transparent = $('transparent').checked;
        const own = state.shownEntry.name.split('/').at(-1);
        const name = transparent ? nameInFormat(own, state.transparentFormat, state.formats) : own;
        try {
            const { written } = await workers.request('write',
                transparent ? { transparentKey: transparentKey() } : {}, showProgress);
            if (!written) {
                say(texts.unchangedSave);
                downloads.blob(state.file, name);
            } else {
                const way = await downloads.stream(name, written,
                    (port) => workers.request('send', { port }, showProgress, [port]));
                if (way === 'stopped')
                    return; // cancelled in the browser: nothing was saved
                if (way === 'unavailable')
                    downloads.blob((await workers.request('file')).file, name);
            }
            state.unsaved = false;
        } catch (failure) {
            showFailure(texts.cannotSave(own), failure);
        }
    }, $('save'));
});

// An exception of the browser's (a folder that cannot be written), as the module's failures are told.
function failureOf(error) {
    return error.kind ? error : { kind: 'other', message: String(error?.message ?? error) };
}

// Into a folder the user picks: nothing there is replaced unless the user says so, once, for
// every file of the set that is there already.
$('save-folder').addEventListener('click', async () => {
    clearFailure();
    let folder;
    try {
        folder = await window.showDirectoryPicker({ mode: 'readwrite' });
    } catch {
        return; // the user closed the picker
    }
    work('save', async () => {
        try {
            const sink = new FolderSink(folder);
            const output = setOutput();
            const names = state.entries.map((entry, index) => (entry.state === 'failed' ? null
                : output?.names[index] ?? entry.name)).filter((name) => name !== null);
            const there = await sink.existing(names);
            const shown = there.slice(0, 5).join(', ') + (there.length > 5 ? ', …' : '');
            if (there.length > 0 && !window.confirm(texts.replaceQuestion(there.length, shown))) {
                say(texts.notReplaced);
                return;
            }
            const written = await saveSet(sink, output);
            state.unsaved = false;
            say(texts.savedFolder(written, folder.name));
        } catch (failure) {
            showFailure(texts.cannotSave(folder.name), failureOf(failure));
        }
    }, $('save-folder'));
});

// ------------------------------------------------------------------ keys and leaving

document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey)
        return;
    const typing = event.target instanceof HTMLInputElement && !['button', 'checkbox'].includes(event.target.type);
    if ((event.key === 'z' || event.key === 'Z' || event.key === 'я') && !event.shiftKey && !typing) {
        event.preventDefault();
        undo();
    } else if (event.key === '=' || event.key === '+') {
        event.preventDefault();
        stepZoom(1);
    } else if (event.key === '-' || event.key === '_') {
        event.preventDefault();
        stepZoom(-1);
    }
});

// A clean that no save has written is lost with the page: the browser asks first.
window.addEventListener('beforeunload', (event) => {
    if (!state.unsaved)
        return;
    event.preventDefault();
    event.returnValue = '';
});

// ------------------------------------------------------------------ start

// The service worker keeps the page's files for use with the network off (service-worker.js,
// written by the build). Every visit asks whether the site has a new one; without the network
// the question fails and the kept page goes on. A page opened from a file, or where the
// browser offers no service worker, works as it is.
if ('serviceWorker' in navigator && window.isSecureContext)
    keepOffline(navigator.serviceWorker);

// A new version found at this visit is installed beside the page; while the page has nothing
// open it takes over at once and the page reloads as the new version. Otherwise it waits until
// the page is closed, so that the page goes on with its own version's files.
async function keepOffline(serviceWorkers) {
    const updating = serviceWorkers.controller !== null;
    const idle = () => state.entries.length === 0 && !state.working;
    // Another page of the site, idle, may have let the new version take over: this one reloads
    // too unless it has files open.
    serviceWorkers.addEventListener('controllerchange', () => {
        if (updating && idle())
            window.location.reload();
    });
    const takeOverWhenIdle = (waiting) => {
        if (waiting && updating && idle())
            waiting.postMessage('take-over');
    };
    let registration = null;
    try {
        registration = await serviceWorkers.register('service-worker.js');
        const whenInstalled = (installing) => installing?.addEventListener('statechange', () => {
            if (installing.state === 'installed')
                takeOverWhenIdle(installing);
        });
        takeOverWhenIdle(registration.waiting);
        // The browser looks for a new version itself as it loads the page, and may have found
        // one before this page asked: it is installing already, its updatefound gone by.
        whenInstalled(registration.installing);
        registration.addEventListener('updatefound', () => whenInstalled(registration.installing));
        await registration.update();
    } catch {
        // No network, or no service worker here: the page goes on as it is.
    } finally {
        // And once the question is answered, whatever the events said: a version installed
        // meanwhile is waiting (one was seen left waiting under load, the page idle).
        takeOverWhenIdle(registration?.waiting);
    }
}

let moduleReady = false;
showCaptions();
layOut();
showState();
workers.ask('formats').then(
    (reply) => {
        state.formats = reply.formats;
        state.transparentFormat = reply.transparentFormat;
        showFormatCaptions();
        // The file picker offers what the module reads, by name and by type.
        $('file').accept = reply.formats.flatMap((format) => [...format.extensions, format.mimeType]).join(',');
        moduleReady = true;
        showState();
        openQueued();
    },
    (failure) => showFailure(texts.cannotStart, failure));
