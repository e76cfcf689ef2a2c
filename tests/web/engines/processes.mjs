// What the engines' drivers share: waiting on a condition with a deadline, a free port, and a
// program started for the tests that is stopped when the run ends, however it ends.
import { spawn } from 'node:child_process';
import net from 'node:net';

// A program the tests wait on has ended, or never started: no use waiting longer.
export class ProgramEnded extends Error {}

// Calls `probe` until it returns something other than undefined (or a promise of it) and returns
// that; past `seconds`, fails with `what` and what `saw()` tells of the moment. A probe that
// finds its program ended fails the wait at once.
export async function waitFor(what, probe, { seconds = 30, saw = () => '' } = {}) {
    const deadline = Date.now() + seconds * 1000;
    let lastError = null;
    for (let pause = 10; ; pause = Math.min(pause * 2, 200)) {
        try {
            const result = await probe();
            if (result !== undefined)
                return result;
        } catch (error) {
            if (error instanceof ProgramEnded)
                throw error;
            lastError = error;
        }
        if (Date.now() > deadline) {
            const seen = await Promise.resolve(saw()).catch((error) => `(${error.message})`);
            throw new Error(`no ${what} within ${seconds} s${lastError ? `; last error: ${lastError.message}` : ''}`
                + `${seen ? `; saw: ${seen}` : ''}`);
        }
        await new Promise((resolve) => setTimeout(resolve, pause));
    }
}

// A port of 127.0.0.1 that nothing listens on at the moment of asking.
export function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// Starts `command`; its output is kept (the last 20000 characters) for a failure to show.
// `stopped` resolves when it ends; a run that stops on a failure leaves nothing behind.
export function startProgram(command, args, { env = process.env, extraFds = 0 } = {}) {
    const child = spawn(command, args, {
        env,
        stdio: ['ignore', 'pipe', 'pipe', ...Array(extraFds).fill('pipe')],
        detached: true, // its own process group, so that its children end with it
    });
    const kill = () => {
        try {
            process.kill(-child.pid, 'SIGKILL');
        } catch {
            // it has ended already
        }
    };
    process.on('exit', kill);
    let output = '';
    const keep = (chunk) => (output = (output + chunk).slice(-20000));
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    const stopped = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    let spawnError = null;
    child.on('error', (error) => (spawnError = error));
    return {
        child,
        stopped,
        output: () => output,
        // Fails at once, with its output, when the program did not start or has ended.
        checkRunning(name) {
            if (spawnError)
                throw new ProgramEnded(`${name} did not start: ${spawnError.message}`);
            if (child.exitCode !== null || child.signalCode !== null)
                throw new ProgramEnded(`${name} ended (${child.exitCode ?? child.signalCode}); it said:\n${output}`);
        },
        async stop() {
            process.off('exit', kill);
            if (child.exitCode === null && child.signalCode === null) {
                try {
                    process.kill(-child.pid, 'SIGTERM');
                } catch {
                    // it has ended already
                }
                let timer;
                const ended = await Promise.race([stopped,
                    new Promise((resolve) => (timer = setTimeout(resolve, 10000)))]);
                clearTimeout(timer);
                if (!ended)
                    kill();
            }
            // What it started and left running (a browser's content processes) ends with it.
            kill();
            for (const stream of child.stdio)
                stream?.destroy();
        },
    };
}
