// Drives headless Chromium through the gateway as a person would: fills the start page's form,
// presses "View", presses "Run", then presses "View" until the page shows a newer scan.
// Prints what each page showed on standard output, one item a line:
//   page NAME | title TEXT | network TEXT | cache CACHE-CONTROL | row CELL<TAB>CELL... |
//   form yes|no | text TEXT
//
//   node drive.mjs --url URL --address A --port P --view-pass V --run-pass R
//                  --screenshot FILE [--timeout SECONDS]
import { parseArgs } from 'node:util';
import { withBrowser } from './browser.mjs';

const { values: options } = parseArgs({
  options: {
    url: { type: 'string' },
    address: { type: 'string' },
    port: { type: 'string' },
    'view-pass': { type: 'string', default: '' },
    'run-pass': { type: 'string', default: '' },
    screenshot: { type: 'string' },
    timeout: { type: 'string', default: '120' },
  },
});
for (const name of ['url', 'address', 'port', 'screenshot']) {
  if (!options[name]) {
    console.error(`drive.mjs: --${name} is required`);
    process.exit(2);
  }
}

// What a page shows: its headings and the table's cells, or the message of an error page.
async function readPage(page) {
  return page.evaluate(() => ({
    title: document.querySelector('h2')?.textContent ?? null,
    network: document.querySelector('h3')?.textContent ?? null,
    rows: [...document.querySelectorAll('table tr')].map((row) =>
      [...row.cells].map((cell) => cell.textContent)),
    text: document.body.innerText,
    hasForm: document.querySelector('form') !== null,
  }));
}

async function press(page, button) {
  const [response] = await Promise.all([
    page.waitForNavigation({ waitUntil: 'load' }),
    page.click(`input[type="submit"][value="${button}"]`),
  ]);
  return { ...(await readPage(page)), cache: response?.headers()['cache-control'] ?? '' };
}

const result = {};
// Cells and headings never hold tabs or line ends; the page text may, so it is flattened.
function print(name, shown) {
  const lines = [`page ${name}`, `title ${shown.title ?? ''}`, `network ${shown.network ?? ''}`,
    `cache ${shown.cache}`];
  for (const cells of shown.rows) {
    lines.push(`row ${cells.join('\t')}`);
  }
  lines.push(`form ${shown.hasForm ? 'yes' : 'no'}`, `text ${shown.text.replace(/\s+/g, ' ').trim()}`);
  process.stdout.write(lines.join('\n') + '\n');
}
await withBrowser(async (page) => {
  await page.goto(options.url, { waitUntil: 'load' });
  result.start = await page.title();
  await page.fill('#ParmIP', options.address);
  await page.fill('#ParmPort', options.port);
  await page.fill('#ParmViewPass', options['view-pass']);
  await page.fill('#ParmRunPass', options['run-pass']);
  result.view = await press(page, 'View');

  if (result.view.hasForm) {
    result.run = await press(page, 'Run');
    const deadline = Date.now() + Number(options.timeout) * 1000;
    result.polls = 0;
    let shown = result.run;
    while (shown.hasForm && shown.title === result.view.title && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 1000));
      shown = await press(page, 'View');
      result.polls += 1;
    }
    result.next = shown;
  }
  await page.screenshot({ path: options.screenshot, fullPage: true });
});
process.stdout.write(`start ${result.start}\n`);
for (const name of ['view', 'run', 'next']) {
  if (result[name]) {
    print(name, result[name]);
  }
}
if (result.polls !== undefined) {
  process.stdout.write(`polls ${result.polls}\n`);
}
