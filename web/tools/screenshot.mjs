// The README's screenshot of the page (scripts/web-screenshot runs it).
// Usage: node web/tools/screenshot.mjs SPRITE.bmp OUT.png
import { launchChromium, openPage, serveSite, settled } from './browser.mjs';

const [sprite, out] = process.argv.slice(2);
const server = await serveSite();
const browser = await launchChromium();
try {
    const { page } = await openPage(browser, server.origin, { viewport: { width: 1180, height: 560 } });
    await page.setInputFiles('#file', sprite);
    await settled(page);
    await page.selectOption('#zoom', '8');
    await settled(page);
    await page.click('#picture', { position: { x: 4, y: 4 } }); // the top-left pixel: background
    await settled(page);
    for (const channel of ['r', 'g', 'b'])
        await page.fill(`#deviation-${channel}`, '48');
    await page.click('#clean');
    await settled(page);
    await page.click('#mask');
    await settled(page);
    await page.screenshot({ path: out });
} finally {
    await browser.close();
    server.stop();
}
