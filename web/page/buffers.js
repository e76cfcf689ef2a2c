// Giving a buffer's memory back at once. A buffer the page no longer needs is otherwise held
// until the engine's collector comes, which for a few large buffers in a row it may not do for
// seconds; detaching one (`transfer(0)`) does not give its memory back sooner either. Handed,
// transferred, to a message that is never delivered, it is freed there and then.
export function giveBack(buffer) {
    const { port1, port2 } = new MessageChannel();
    port1.postMessage(null, [buffer]);
    port1.close();
    port2.close();
}
