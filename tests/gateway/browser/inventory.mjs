// Drives headless Chromium through the inventory page as a person would: opens it, chooses a
// site, types a text, clicks a column heading twice; measures the hosts table at 1280 and 390
// pixels wide; chooses a state, a kind of change and a text, and downloads the files the page
// links to. Prints what each page showed on standard output, one item a line:
//   page NAME | url URL | status CODE | cache CACHE-CONTROL | title DOCUMENT-TITLE |
//   scripts COUNT | option SITE | count HOST-COUNT | footer TEXT | head CELL<TAB>CELL... |
//   host CELL<TAB>CELL... | change CELL<TAB>CELL... | note TEXT |
//   bar FROM<TAB>TO (a host page's presence timeline) | sighting CELL<TAB>CELL... |
//   point AT<TAB>VALUE (a site overview's hosts per scan over the last week) |
//   fit VIEWPORT-WIDTH<TAB>RIGHTMOST-HEADING-EDGE<TAB>DOCUMENT-WIDTH |
//   phone HOSTS-WITH-ADDRESS-AND-STATE-IN-VIEW<TAB>HOSTS<TAB>DOCUMENT-WIDTH |
//   file LINK-ID<TAB>SAVED-AS<TAB>CONTENT-TYPE<TAB>CONTENT-DISPOSITION |
//   row LINK-ID[-TABLE]<TAB>CELL<TAB>CELL...  (the CSV's lines, the JSON's rows)
// With --mac and --overview it then clicks that MAC in the hosts table and, back on the first
// page, the overview link of that site, and takes a screenshot of each; then it measures the
// page at 1280 and 390 pixels, and with --hostile uses the filters and the files, the text
// being HOSTILE.
//
//   node inventory.mjs --url URL --site SITE --text TEXT --screenshot FILE [--hostile TEXT]
//     [--mac MAC --host-screenshot FILE --overview SITE --overview-screenshot FILE]
import { parseArgs } from 'node:util';
import { readFileSync } from 'node:fs';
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
    hostile: { type: 'string' },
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

// RFC 4180: quoted fields with doubled quotes, CR LF line ends.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; ++i; }
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(field); field = ''; }
    else if (c === '\r' && text[i + 1] === '\n') { row.push(field); rows.push(row); row = []; field = ''; ++i; }
    else field += c;
  }
  return rows;
}

const pages = [];
const facts = [];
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
  // The documentation's picture of a desktop's window.
  await page.setViewportSize({ width: 1400, height: 1000 });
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
  // At 1280 pixels every heading ends inside the window.
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(options.url, { waitUntil: 'load' });
  const fit = await page.evaluate(() => [document.documentElement.clientWidth,
    Math.ceil(Math.max(...[...document.querySelectorAll('#hosts thead th')]
      .map((th) => th.getBoundingClientRect().right))),
    document.documentElement.scrollWidth]);
  facts.push(`fit ${fit.join('\t')}`);

  // At 390 each host's address and state are in view, and its name and maker where it has one.
  await page.setViewportSize({ width: 390, height: 844 });
  const phone = await page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const inView = (cell) => {
      const box = cell.getBoundingClientRect();
      return box.width > 0 && box.height > 0 && box.left >= 0 && box.right <= width;
    };
    const heading = (label) => [...document.querySelectorAll('#hosts thead th')]
      .findIndex((th) => th.textContent.startsWith(label));
    const columns = ['Address', 'State', 'Host name', 'Maker'].map(heading);
    const rows = [...document.querySelectorAll('#hosts tbody tr')];
    const readable = rows.filter((row) => columns.every((column, i) => {
      const cell = row.cells[column];
      return cell && (i >= 2 && cell.textContent === '' ? true : inView(cell));
    }));
    return [readable.length, rows.length, document.documentElement.scrollWidth];
  });
  facts.push(`phone ${phone.join('\t')}`);
  await page.screenshot({ path: options.screenshot.replace(/\.png$/, '-390.png'), fullPage: true });
  await page.setViewportSize({ width: 1280, height: 900 });

  // The state and kind filters with a text, then the files of what they show.
  if (!options.hostile) return;
  await page.selectOption('#state', 'present');
  await page.selectOption('#kind', 'new');
  await page.fill('#text', options.hostile);
  pages.push(['filtered', await follow(page, () => page.click('#show'))]);
  for (const id of ['csv-hosts', 'csv-changes', 'json']) {
    const href = new URL(await page.getAttribute(`#${id}`, 'href'), page.url()).href;
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(`#${id}`)]);
    const body = readFileSync(await download.path(), 'utf8');
    const response = await page.request.get(href);
    const headers = response.headers();
    facts.push(`file ${[id, download.suggestedFilename(), headers['content-type'],
      headers['content-disposition']].join('\t')}`);
    if (id === 'json') {
      const data = JSON.parse(body);
      for (const host of data.hosts) {
        facts.push(`row json-hosts\t${[host.ip, host.state, host.host_name ?? '', host.netbios_name ?? ''].join('\t')}`);
      }
      for (const change of data.changes) {
        facts.push(`row json-changes\t${[change.change, change.ip].join('\t')}`);
      }
    } else {
      for (const cells of parseCsv(body)) {
        facts.push(`row ${id}\t${cells.join('\t')}`);
      }
    }
  }
});
for (const [name, shown] of pages) {
  print(name, shown);
}
process.stdout.write(facts.join('\n') + '\n');
