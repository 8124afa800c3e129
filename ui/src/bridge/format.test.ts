import { describe, expect, it, vi } from 'vitest';
import {
  BADGE_COLOURS,
  clockDuration,
  colourIndex,
  deviceDisplayName,
  excerpt,
  greeting,
  initials,
  plural,
  shortDuration,
} from './format';
import { errorText } from './bridge';

describe('durations', () => {
  it.each([
    [0, '0:00:00', '0m'],
    [59, '0:00:59', '0m'],
    [3725, '1:02:05', '1h 2m'],
    [13320, '3:42:00', '3h 42m'],
    [86399, '23:59:59', '23h 59m'],
    [360000, '100:00:00', '100h 0m'],
    [-5, '0:00:00', '0m'],
    [61.9, '0:01:01', '1m'],
  ])('%s seconds give %s and %s', (seconds, clock, short) => {
    expect(clockDuration(seconds)).toBe(clock);
    expect(shortDuration(seconds)).toBe(short);
  });
});

describe('description excerpt', () => {
  const noSpaces = 'x'.repeat(200);
  const words = Array.from({ length: 40 }, (_, i) => `word${i}`).join(' ');
  it.each([
    ['empty', '', 110, ''],
    ['missing', null, 110, ''],
    ['short text kept', 'Plain text.', 110, 'Plain text.'],
    ['200 characters without spaces cut at n - 20', noSpaces, 110, 'x'.repeat(90) + '…'],
    ['cut at the last space', words, 30, 'word0 word1 word2 word3 word4…'],
    ['heading, bold and link', '## Launch\nThe **Apollo** relaunch of the [site](https://x.y).', 110, 'Launch The Apollo relaunch of the site.'],
    ['lists, quotes and numbers', '- one\n* two\n+ three\n1. four\n2) five\n> quoted', 110, 'one two three four five quoted'],
    ['code fences become a space, inline code keeps its text', 'Run\n```sh\nrm -rf /\n```\nthen `npm test` now', 110, 'Run then npm test now'],
    ['images dropped', 'Logo ![alt](a.png) here', 110, 'Logo here'],
    ['rules become a space', 'above\n---\nbelow\n***\n___', 110, 'above below'],
    ['emphasis pairs keep their text', '*a* _b_ __c__ ~~d~~ **e**', 110, 'a b c d e'],
    ['underscores inside words stay', 'use snake_case_names here', 110, 'use snake_case_names here'],
    ['headings of up to three spaces indent', '   ### Title\n    #### code-like', 110, 'Title #### code-like'],
    ['whitespace runs collapse', '  a\t\tb\n\n\nc  ', 110, 'a b c'],
    // Characters, not UTF-16 units: without a space the cut falls after the 90th character,
    // here the first emoji, which stays whole.
    ['emoji never cut in half', 'a'.repeat(89) + '😀'.repeat(30), 110, 'a'.repeat(89) + '😀…'],
    ['emoji counted as one character each', '😀'.repeat(110), 110, '😀'.repeat(110)],
    ['joined emoji kept whole', '👩‍💻'.repeat(3) + ' ' + 'b'.repeat(200), 10, '👩‍💻'.repeat(3) + '…'],
  ])('%s', (_name, text, limit, expected) => {
    expect(excerpt(text, limit)).toBe(expected);
  });

  it('makes the Unicode segmenter only for text that is not plain ASCII, and once', async () => {
    vi.resetModules();
    const Segmenter = Intl.Segmenter;
    const made = vi
      .spyOn(Intl, 'Segmenter')
      .mockImplementation(function (this: unknown, ...args: ConstructorParameters<typeof Intl.Segmenter>) {
        return new Segmenter(...args);
      } as unknown as typeof Intl.Segmenter);
    try {
      const fresh = await import('./format');
      expect(fresh.excerpt('alpha beta '.repeat(40), 110)).toMatch(/…$/);
      expect(fresh.excerpt('Ünïcödé', 110)).toBe('Ünïcödé');
      expect(made).not.toHaveBeenCalled();
      expect(fresh.excerpt('é'.repeat(200), 110)).toBe('é'.repeat(90) + '…');
      fresh.excerpt('😀'.repeat(200), 110);
      expect(made).toHaveBeenCalledTimes(1);
    } finally {
      made.mockRestore();
    }
  });

  it('never exceeds the limit plus the ellipsis', () => {
    const result = excerpt('alpha beta '.repeat(40), 110);
    expect(result.endsWith('…')).toBe(true);
    expect(result.length).toBeLessThanOrEqual(111);
    expect(result.length).toBeGreaterThanOrEqual(91);
  });
});

describe('colour badge', () => {
  it.each([
    ['Apollo', 3, 'violet'],
    ['A', 5, 'teal'],
    ['B', 0, 'emerald'],
    ['', 0, 'emerald'],
    // An astral character counts its first UTF-16 code unit once.
    ['😀', 0xd83d % 6, BADGE_COLOURS[0xd83d % 6]],
  ])('%s gives index %i (%s)', (name, index, colour) => {
    expect(colourIndex(name)).toBe(index);
    expect(BADGE_COLOURS[colourIndex(name)]).toBe(colour);
  });
});

describe('greeting by hour', () => {
  it.each([
    [0, 'Good morning'],
    [11, 'Good morning'],
    [12, 'Good afternoon'],
    [16, 'Good afternoon'],
    [17, 'Good evening'],
    [23, 'Good evening'],
  ])('%i:00 gives %s', (hour, text) => expect(greeting(hour)).toBe(text));
});

describe('small texts', () => {
  it.each([
    [0, 'tasks'],
    [1, 'task'],
    [2, 'tasks'],
  ])('plural of %i is %s', (n, word) => expect(plural(n, 'task')).toBe(`${n} ${word}`));

  it.each([
    ['Dana Whitfield', 'DW'],
    ['  dana   maria whitfield ', 'DM'],
    ['Cher', 'C'],
    ['', '…'],
    [null, '…'],
  ])('initials of %j are %s', (name, expected) => expect(initials(name)).toBe(expected));

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'Mac'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows PC'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Computer'],
  ])('device name of %s is %s', (ua, name) => expect(deviceDisplayName(ua)).toBe(name));

  it.each([
    [undefined, 'Something went wrong'],
    [null, 'Something went wrong'],
    ['Missing argument "discard" for resolve_idle', 'Missing argument "discard" for resolve_idle'],
    [{ code: 'INVALID_STATE', message: 'No timer running' }, 'No timer running'],
    [new Error('boom'), 'boom'],
    [{ code: 'X' }, 'Something went wrong'],
    [42, 'Something went wrong'],
  ])('error text of %j is %s', (error, text) => expect(errorText(error)).toBe(text));
});
