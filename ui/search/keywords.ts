// Keywords of a search: how the input splits, which spellings of a keyword count as a match, and
// where the matches sit in a shown text.
import { decryptMessage, encryptMessage, isEncryptedText } from '@/chat/crypto'

/** The input split at white space; only white space gives no keywords. */
export function splitKeywords(input: string): string[] {
  return input.split(/\s+/).filter(Boolean)
}

/**
 * The spellings one typed keyword stands for. A keyword pasted as ciphertext also stands for its
 * plain text and that text's ciphertext; any other keyword for itself and its ciphertext, which
 * finds a stored text that is exactly the keyword.
 */
export function keywordSpellings(keyword: string): string[] {
  if (isEncryptedText(keyword)) {
    const plain = decryptMessage(keyword)
    return unique([plain, keyword, encryptMessage(plain)])
  }
  return unique([keyword, encryptMessage(keyword)])
}

function unique(list: string[]): string[] {
  return [...new Set(list.filter(Boolean))]
}

/**
 * Whether a message matches: every typed keyword has a spelling that the readable text contains
 * (ignoring case), or that equals the stored text. All keywords must match; more keywords narrow
 * the result, as users expect from a search box.
 */
export function matchesKeywords(keywords: readonly string[], readable: string, stored = readable): boolean {
  const haystack = readable.toLowerCase()
  return keywords.every((keyword) =>
    keywordSpellings(keyword).some((spelling) => spelling === stored || haystack.includes(spelling.toLowerCase())),
  )
}

export interface TextPiece {
  text: string
  match: boolean
}

/** `text` cut into plain and matched pieces: case-insensitive, overlapping and adjacent matches merged. */
export function highlightPieces(text: string, keywords: readonly string[]): TextPiece[] {
  const lower = text.toLowerCase()
  const ranges: Array<[number, number]> = []
  for (const keyword of keywords) {
    const needle = keyword.toLowerCase()
    if (!needle) continue
    for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + 1)) ranges.push([at, at + needle.length])
  }
  ranges.sort((a, b) => a[0] - b[0])
  const merged: Array<[number, number]> = []
  for (const range of ranges) {
    const last = merged.at(-1)
    if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1])
    else merged.push([...range])
  }
  const pieces: TextPiece[] = []
  let cursor = 0
  for (const [start, end] of merged) {
    if (start > cursor) pieces.push({ text: text.slice(cursor, start), match: false })
    pieces.push({ text: text.slice(start, end), match: true })
    cursor = end
  }
  if (cursor < text.length) pieces.push({ text: text.slice(cursor), match: false })
  return pieces
}
