// A small client of WebDriver BiDi, the standard browser protocol over a WebSocket: commands
// are JSON messages with an id answered by a message with the same id; events come as messages
// with a method and no id. Only what the page's tests use.
import { createRequire } from 'node:module';
import path from 'node:path';

import { webBuild } from '../../../web/tools/browser.mjs';

// The WebSocket client installed by the build into the build folder's node_modules.
const WebSocket = createRequire(path.join(webBuild, 'package.json'))('ws');

export class BidiConnection {
    static async open(url) {
        const socket = new WebSocket(url);
        await new Promise((resolve, reject) => {
            socket.once('open', resolve);
            socket.once('error', reject);
        });
        return new BidiConnection(socket);
    }

    constructor(socket) {
        this.socket = socket;
        this.nextId = 1;
        this.pending = new Map();
        this.listeners = new Set();
        this.closed = null;
        socket.on('message', (data) => this.receive(JSON.parse(data.toString())));
        socket.on('close', () => {
            this.closed ??= new Error('the browser closed its WebDriver BiDi connection');
            for (const { reject } of this.pending.values())
                reject(this.closed);
            this.pending.clear();
        });
    }

    // Sends a command; resolves with its result, or rejects with the browser's error and message.
    send(method, params = {}) {
        if (this.closed)
            return Promise.reject(this.closed);
        const id = this.nextId++;
        return new Promise((resolve, reject) => {
            this.pending.set(id, { method, resolve, reject });
            this.socket.send(JSON.stringify({ id, method, params }));
        });
    }

    receive(message) {
        if (message.id === undefined) {
            for (const listener of this.listeners)
                listener(message.method, message.params);
            return;
        }
        const waiting = this.pending.get(message.id);
        if (!waiting)
            return;
        this.pending.delete(message.id);
        if (message.type === 'error')
            waiting.reject(new Error(`${waiting.method}: ${message.error}: ${message.message}`));
        else
            waiting.resolve(message.result);
    }

    // Hears every event; returns the function that stops hearing them.
    listen(listener) {
        this.listeners.add(listener);
        return () => this.listeners.delete(listener);
    }

    close() {
        this.socket.terminate();
    }
}
