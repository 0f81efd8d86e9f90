// Friends sorted and grouped by the initial of the name shown: Latin letters as they are, Chinese
// characters by the first letter of their Hanyu Pinyin reading, everything else under "#".
import { pinyin } from 'pinyin-pro'

const DIGIT_KEY = '0'
const OTHER_KEY = 'ZZ'
const OTHER_GROUP = '#'
const LATIN = /^[A-Za-z]$/
const DIGIT = /^[0-9]$/

const isCjkIdeograph = (ch: string): boolean => {
  const code = ch.codePointAt(0) ?? 0
  return code >= 0x4e00 && code <= 0x9fa5
}

/**
 * The initial of a Chinese character. The table gives each character its most common reading, so
 * that a character with several readings still lands under one letter the reader expects.
 */
function pinyinInitial(ch: string): string {
  const initial = pinyin(ch, { pattern: 'first', toneType: 'none', type: 'array' })[0] ?? ''
  return /^[a-z]$/i.test(initial) ? initial.toUpperCase() : OTHER_KEY
}

/** The sort and group key of a name: its first character's letter, "0" for a digit, else "ZZ". */
export function nameKey(name: string): string {
  const first = [...name][0] ?? ''
  if (DIGIT.test(first)) return DIGIT_KEY
  if (LATIN.test(first)) return first.toUpperCase()
  if (isCjkIdeograph(first)) return pinyinInitial(first)
  return OTHER_KEY
}

const keyClass = (key: string): number => (key === DIGIT_KEY ? 1 : key === OTHER_KEY ? 2 : 0)
const startsLatin = (name: string): boolean => LATIN.test([...name][0] ?? '')
const collator = new Intl.Collator('zh-CN')

export interface FriendGroup<T> {
  key: string
  items: T[]
}

/** Groups in display order: A to Z, then "#" for names under a digit or anything else. */
export function groupFriends<T>(items: readonly T[], nameOf: (item: T) => string): FriendGroup<T>[] {
  const keyed = items.map((item) => {
    const name = nameOf(item)
    return { item, name, key: nameKey(name) }
  })
  keyed.sort(
    (a, b) =>
      keyClass(a.key) - keyClass(b.key) ||
      (a.key < b.key ? -1 : a.key > b.key ? 1 : 0) ||
      Number(startsLatin(b.name)) - Number(startsLatin(a.name)) ||
      collator.compare(a.name, b.name),
  )
  const groups = new Map<string, T[]>()
  for (const { item, key } of keyed) {
    const group = keyClass(key) === 0 ? key : OTHER_GROUP
    groups.set(group, [...(groups.get(group) ?? []), item])
  }
  return [...groups].map(([key, grouped]) => ({ key, items: grouped }))
}

/** "A (3)": the key, a blank and the number of friends under it. */
export const groupHeading = (group: FriendGroup<unknown>): string => `${group.key} (${group.items.length})`
