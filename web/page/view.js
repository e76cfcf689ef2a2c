// Where the picture is on the screen. The view draws only what shows: a canvas of the visible
// pixels at their own size, which the browser enlarges by the zoom without smoothing. A large
// sheet at ×8 would be past any canvas's limits as one.

export const kZooms = [1, 2, 4, 8];

// The pixels of a width × height picture shown at `zoom` in a viewport of viewWidth × viewHeight
// scrolled to (scrollLeft, scrollTop): { x, y, width, height }, empty when nothing shows.
export function visibleRegion(picture, zoom, scrollLeft, scrollTop, viewWidth, viewHeight) {
    const x = Math.max(0, Math.floor(scrollLeft / zoom));
    const y = Math.max(0, Math.floor(scrollTop / zoom));
    const right = Math.min(picture.width, Math.ceil((scrollLeft + viewWidth) / zoom));
    const bottom = Math.min(picture.height, Math.ceil((scrollTop + viewHeight) / zoom));
    return { x, y, width: Math.max(0, right - x), height: Math.max(0, bottom - y) };
}

// The picture's pixel under a point `offsetX`, `offsetY` CSS pixels into the canvas showing
// `region` at `zoom`, or null off the picture.
export function pixelAt(region, zoom, offsetX, offsetY) {
    const x = region.x + Math.floor(offsetX / zoom);
    const y = region.y + Math.floor(offsetY / zoom);
    if (offsetX < 0 || offsetY < 0 || x >= region.x + region.width || y >= region.y + region.height)
        return null;
    return { x, y };
}

// The scroll position that keeps the picture's pixel at the viewport's centre when the zoom
// changes from `from` to `to`.
export function rezoomedScroll(scroll, viewSize, from, to) {
    return Math.max(0, ((scroll + viewSize / 2) / from) * to - viewSize / 2);
}
