// Drives headless Chromium through the inventory page as a person would: opens it, chooses a
// site, types a text, clicks a column heading twice. Prints what each page showed on standard
// output, one item a line:
//   page NAME | url URL | status CODE | cache CACHE-CONTROL | title DOCUMENT-TITLE |
//   scripts COUNT | option SITE | count HOST-COUNT | footer TEXT | head CELL<TAB>CELL... |
//   host CELL<TAB>CELL... | change CELL<TAB>CELL... | note TEXT |
//   bar FROM<TAB>TO (a host page's presence timeline) | sighting CELL<TAB>CELL... |
//   point AT<TAB>VALUE (a site overview's hosts per scan over the last week)
// With --mac and --overview it then clicks that MAC in the hosts table and, back on the first
// page, the overview link of that site, and takes a screenshot of each.
//
//   node inventory.mjs --url URL --site SITE --text TEXT --screenshot FILE
//     [--mac MAC --host-screenshot FILE --overview SITE --overview-screenshot FILE]
import { parseArgs } from 'node:util';
import { withBrowser } from './browser.mjs';

const { values: options } = parseArgs({
  options: {
    url: { type: 'string' },
    site: { type: 'string' },
    text: { type: 'string' },
    screenshot: { type: 'string' },
    mac: { type: 'string' },
    'host-screenshot': { type: 'string' },
    overview: { type: 'string' },
    'overview-screenshot': { type: 'string' },
  },
});
for (const name of ['url', 'site', 'text', 'screenshot']) {
  if (!options[name]) {
    console.error(`inventory.mjs: --${name} is required`);
    process.exit(2);
  }
}

// Cells never hold tabs or line ends: the page shows control characters as '?'.
async function readPage(page, response) {
  const shown = await page.evaluate(() => {
    const cells = (selector) => [...document.querySelectorAll(selector)].map((row) =>
      [...row.cells].map((cell) => cell.textContent));
    return {
      url: location.pathname + location.search,
      title: document.title,
      scripts: document.querySelectorAll('script').length,
      options: [...document.querySelectorAll('#site option')].map((option) => option.value),
      count: document.querySelector('#host-count')?.textContent ?? '',
      head: cells('#hosts thead tr')[0] ?? [],
      hosts: cells('#hosts tbody tr'),
      changes: cells('#changes tbody tr'),
      notes: [...document.querySelectorAll('.note')].map((note) => note.textContent),
      footer: document.querySelector('footer')?.textContent ?? '',
      bars: [...document.querySelectorAll('svg#presence rect.bar')].map((bar) =>
        [bar.getAttribute('data-from'), bar.getAttribute('data-to')]),
      sightings: cells('#sightings tbody tr'),
      points: [...document.querySelectorAll('svg#hosts-7d circle.point')].map((point) =>
        [point.getAttribute('data-at'), point.getAttribute('data-value')]),
    };
  });
  return {
    ...shown,
    status: response?.status() ?? 0,
    cache: response?.headers()['cache-control'] ?? '',
  };
}

function print(name, shown) {
  const lines = [`page ${name}`, `url ${shown.url}`, `status ${shown.status}`,
    `cache ${shown.cache}`, `title ${shown.title}`, `scripts ${shown.scripts}`,
    `count ${shown.count}`, `footer ${shown.footer}`, `head ${shown.head.join('\t')}`];
  lines.push(...shown.options.map((site) => `option ${site}`));
  lines.push(...shown.hosts.map((cells) => `host ${cells.join('\t')}`));
  lines.push(...shown.changes.map((cells) => `change ${cells.join('\t')}`));
  lines.push(...shown.notes.map((note) => `note ${note}`));
  lines.push(...shown.bars.map((cells) => `bar ${cells.join('\t')}`));
  lines.push(...shown.sightings.map((cells) => `sighting ${cells.join('\t')}`));
  lines.push(...shown.points.map((cells) => `point ${cells.join('\t')}`));
  process.stdout.write(lines.join('\n') + '\n');
}

// Does what `act` does to the page and reads the page it leads to.
async function follow(page, act) {
  const [response] = await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), act()]);
  return readPage(page, response);
}

const pages = [];
await withBrowser(async (page) => {
  const response = await page.goto(options.url, { waitUntil: 'load' });
  pages.push(['all', await readPage(page, response)]);

  await page.selectOption('#site', options.site);
  pages.push(['site', await follow(page, () => page.click('#show'))]);

  await page.selectOption('#site', '');
  await page.fill('#text', options.text);
  pages.push(['text', await follow(page, () => page.click('#show'))]);

  await page.fill('#text', '');
  await follow(page, () => page.click('#show'));
  pages.push(['sorted', await follow(page, () => page.click('#hosts thead th:nth-child(2) a'))]);
  pages.push(['reversed', await follow(page, () => page.click('#hosts thead th:nth-child(2) a'))]);
  await page.screenshot({ path: options.screenshot, fullPage: true });

  if (options.mac) {
    pages.push(['host', await follow(page, () =>
      page.click(`#hosts tbody td a.host[href^="?host=${options.mac}&"]`))]);
    await page.screenshot({ path: options['host-screenshot'], fullPage: true });
  }
  if (options.overview) {
    await page.goto(options.url, { waitUntil: 'load' });
    pages.push(['overview', await follow(page, () =>
      page.click(`#overviews a.overview[href="?overview=${options.overview}"]`))]);
    await page.screenshot({ path: options['overview-screenshot'], fullPage: true });
  }
});
for (const [name, shown] of pages) {
  print(name, shown);
}
