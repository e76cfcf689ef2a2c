// Writes the site's service worker: the template (web/offline/service-worker.js) with the
// site's files listed and its version, a hash of those files' names and bytes, so that any
// change of the site is a new version. The file is left alone when it would not change.
//
// usage: node make-service-worker.mjs SITE TEMPLATE
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const [site, template] = process.argv.slice(2);
const kWorker = 'service-worker.js';

// The site's own files only: download/ holds the streamed downloads' service worker, which the
// browser fetches and updates past every service worker, so a copy kept here would never be
// used (and would make a new version of the page for each change of it).
const files = fs.readdirSync(site, { withFileTypes: true })
    .filter((entry) => entry.isFile() && entry.name !== kWorker)
    .map((entry) => entry.name)
    .sort();
const hash = createHash('sha256');
for (const name of files) {
    hash.update(name + '\0');
    hash.update(fs.readFileSync(path.join(site, name)));
}
const version = hash.digest('hex').slice(0, 16);
// The address of the folder itself is the page too.
const list = JSON.stringify(['./', ...files]);
const text = fs.readFileSync(template, 'utf8').replace('@VERSION@', version).replace('@FILES@', list);
const output = path.join(site, kWorker);
if (!fs.existsSync(output) || fs.readFileSync(output, 'utf8') !== text)
    fs.writeFileSync(output, text);
