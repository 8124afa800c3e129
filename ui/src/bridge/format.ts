// Formatting helpers shared by every screen.

const two = (n: number) => String(n).padStart(2, '0');

function wholeSeconds(seconds: number): number {
  return Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
}

/** 3725 gives "1:02:05"; hours are not wrapped at 24. */
export function clockDuration(seconds: number): string {
  const s = wholeSeconds(seconds);
  return `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

/** 13320 gives "3h 42m"; under an hour only minutes, 59 gives "0m". */
export function shortDuration(seconds: number): string {
  const s = wholeSeconds(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}

/** The system locale's time of day with a numeric hour and two-digit minutes. */
export function timeOfDay(instant: string | number | Date, locale?: string): string {
  const date = instant instanceof Date ? instant : new Date(instant);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
}

export function deviceDisplayName(userAgent: string): string {
  if (userAgent.includes('Mac')) return 'Mac';
  if (userAgent.includes('Windows')) return 'Windows PC';
  return 'Computer';
}

/** "1 task", "2 tasks". */
export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

export function greeting(hour: number): string {
  if (hour < 12) return 'Good morning';
  if (hour < 17) return 'Good afternoon';
  return 'Good evening';
}

function words(name: string | null | undefined): string[] {
  return (name ?? '').trim().split(/\s+/).filter((w) => w !== '');
}

export function firstName(name: string | null | undefined): string {
  return words(name)[0] ?? '';
}

/** First letter of each of the first two words, upper-cased; "…" while there is no name. */
export function initials(name: string | null | undefined): string {
  const parts = words(name).slice(0, 2);
  if (parts.length === 0) return '…';
  return parts.map((w) => Array.from(w)[0].toUpperCase()).join('');
}

export const BADGE_COLOURS = ['emerald', 'sky', 'amber', 'violet', 'rose', 'teal'] as const;
export type BadgeColour = (typeof BADGE_COLOURS)[number];

/** Sum of each character's first UTF-16 code unit, modulo 6. */
export function colourIndex(name: string): number {
  let sum = 0;
  for (const ch of name) sum += ch.charCodeAt(0);
  return sum % BADGE_COLOURS.length;
}

export function badgeColour(name: string): BadgeColour {
  return BADGE_COLOURS[colourIndex(name)];
}

/** Light markdown reduced to its text, whitespace collapsed. */
export function stripMarkdown(text: string): string {
  return (
    text
      .replace(/```[\s\S]*?(?:```|$)/g, ' ')
      .replace(/!\[[^\]]*\]\([^)]*\)/g, ' ')
      .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
      .replace(/`([^`\n]*)`/g, '$1')
      .replace(/^[ \t]*(?:-{3,}|\*{3,}|_{3,})[ \t]*$/gm, ' ')
      .replace(/^ {0,3}(?:#{1,6}|>)[ \t]*/gm, '')
      .replace(/^ {0,3}(?:[-*+]|\d+[.)])[ \t]+/gm, '')
      .replace(/\*\*(?=\S)([^\n]*?\S)\*\*/g, '$1')
      .replace(/__(?=\S)([^\n]*?\S)__/g, '$1')
      .replace(/~~(?=\S)([^\n]*?\S)~~/g, '$1')
      .replace(/\*([^\s*](?:[^*\n]*[^\s*])?)\*/g, '$1')
      // Underscores inside words (snake_case) are not emphasis.
      .replace(/(^|[^\p{L}\p{N}_])_([^\s_](?:[^_\n]*[^\s_])?)_(?![\p{L}\p{N}_])/gu, '$1$2')
      .replace(/\s+/g, ' ')
      .trim()
  );
}

/** At most `limit` characters of plain text, cut at a word when one ends late enough. */
export function excerpt(description: string | null | undefined, limit: number): string {
  if (!description) return '';
  const text = stripMarkdown(description);
  // Counted in characters as a reader sees them, so that an emoji (two UTF-16 units, or
  // several code points joined) is never cut in half.
  if (text.length <= limit) return text;
  const chars = characters(text);
  if (chars.length <= limit) return text;
  const head = chars.slice(0, limit);
  const cut = Math.max(head.lastIndexOf(' '), limit - 20);
  return head.slice(0, cut).join('').trimEnd() + '…';
}

// Made on first need: the segmenter loads the engine's Unicode break data (over a megabyte in the
// page's process), which text of printable ASCII, one character per code unit, never needs.
let graphemes: Intl.Segmenter | null | undefined;
const oneUnitPerCharacter = /^[\x20-\x7e]*$/;

function characters(text: string): string[] {
  if (oneUnitPerCharacter.test(text)) return text.split('');
  if (graphemes === undefined) {
    graphemes =
      typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;
  }
  return graphemes ? Array.from(graphemes.segment(text), (s) => s.segment) : Array.from(text);
}
