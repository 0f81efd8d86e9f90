import { describe, expect, it } from 'vitest'
import { encryptMessage } from '@/chat/crypto'
import { highlightPieces, keywordSpellings, matchesKeywords, splitKeywords } from './keywords'

describe('splitKeywords', () => {
  it.each([
    ['hello', ['hello']],
    ['  hello   world ', ['hello', 'world']],
    ['会议\t纪要\n', ['会议', '纪要']],
    ['   ', []],
    ['', []],
  ])('%j gives %j', (input, keywords) => {
    expect(splitKeywords(input)).toEqual(keywords)
  })
})

describe('keyword spellings', () => {
  it('a plain keyword also stands for its ciphertext', () => {
    expect(keywordSpellings('hello')).toEqual(['hello', encryptMessage('hello')])
  })
  it('a pasted ciphertext stands for its plain text too', () => {
    const cipher = encryptMessage('secret plan')
    expect(keywordSpellings(cipher)).toEqual(['secret plan', cipher])
  })
})

describe('matchesKeywords', () => {
  it.each<[string, string[], string, boolean]>([
    ['a word inside a sentence', ['budget'], 'the Budget for March', true],
    ['every keyword is needed', ['budget', 'april'], 'the budget for march', false],
    ['both keywords present', ['march', 'budget'], 'the budget for march', true],
    ['Chinese text', ['纪要'], '会议纪要 (终).txt', true],
    ['no match', ['zebra'], 'the budget', false],
  ])('%s', (_name, keywords, readable, expected) => {
    expect(matchesKeywords(keywords, readable)).toBe(expected)
  })
  it('a pasted ciphertext finds the message whose text it is', () => {
    const stored = encryptMessage('see you at noon')
    expect(matchesKeywords([stored], 'see you at noon', stored)).toBe(true)
    expect(matchesKeywords([encryptMessage('see you')], 'see you at noon', stored)).toBe(true)
    expect(matchesKeywords([encryptMessage('other')], 'see you at noon', stored)).toBe(false)
  })
})

describe('highlightPieces', () => {
  const marked = (text: string, keywords: string[]) =>
    highlightPieces(text, keywords)
      .map((p) => (p.match ? `[${p.text}]` : p.text))
      .join('')
  it.each([
    ['Hello hello', ['hello'], '[Hello] [hello]'],
    ['abcdef', ['abc', 'cde'], '[abcde]f'],
    ['abcdef', ['ab', 'cd'], '[abcd]ef'],
    ['aaaa', ['aa'], '[aaaa]'],
    ['no match', ['zz'], 'no match'],
    ['会议纪要', ['纪要'], '会议[纪要]'],
    ['', ['x'], ''],
  ])('%j with %j reads %j', (text, keywords, expected) => {
    expect(marked(text, keywords)).toBe(expected)
  })
})
