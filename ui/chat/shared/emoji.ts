import { settings } from '@/settings'
import { getApiBaseUrl } from '@/api/routes'

// The basic emoji set. A message carries an emoji as its code "[KitEmoji_<name>]"; the picture is
// "emoji_<index>@2x.png" on the emoji image service, and every display place also recognises the
// bracketed Chinese or English name, which older and other clients write instead of the code.

const SET: ReadonlyArray<readonly [string, string]> = [
  ['Expect', '期待'], ['Blink', '眨眼'], ['Guffaw', '大笑'], ['KindSmile', '姨母笑'],
  ['Haha', '哈哈哈'], ['Cheerful', '愉快'], ['Smile', '微笑'], ['Sorrow', '悲伤'],
  ['Speechless', '无语'], ['Amazed', '惊讶'], ['Complacent', '得意'], ['Lustful', '色'],
  ['Stareyes', '星星眼'], ['Giggle', '憨笑'], ['Daemon', '恶魔'], ['Rage', '恶魔怒'],
  ['Yawn', '打哈欠'], ['TearsLaugh', '哭笑'], ['Silly', '傻了'], ['Wail', '大哭'],
  ['Kiss', '亲亲'], ['Trapped', '困'], ['Fear', '恐惧'], ['BareTeeth', '龇牙'],
  ['FlareUp', '发怒'], ['Tact', '机智'], ['Shit', '便便'], ['ShutUp', '闭嘴'],
  ['Sigh', '叹气'], ['Hehe', '呵呵'], ['Silent', '收声'], ['Skull', '骷髅'],
  ['Mask', '口罩'], ['Beer', '啤酒'], ['Cake', '蛋糕'], ['RedPacket', '红包'],
  ['Bombs', '炸弹'], ['Ai', 'AI'], ['Celebrate', '庆祝'], ['Bless', '福'],
  ['Flower', '花'], ['Watermelon', '瓜'], ['Cow', '牛'], ['Fool', '衰'],
  ['Surprised', '惊喜'], ['Askance', '白眼'], ['Monster', '怪兽'], ['Pig', '猪'],
  ['Coffee', '咖啡'], ['Ok', 'OK'], ['Heart', '爱心'], ['Sun', '太阳'],
  ['Moon', '月亮'], ['Star', '星星'], ['Rich', '壕'], ['Fortune', '发'],
  ['857', '857'], ['666', '666'], ['Prohibit', '禁'], ['Convinced', '服'],
  ['Knife', '刀'], ['Like', '赞'],
]

export interface Emoji {
  index: number
  /** "[KitEmoji_Smile]": what travels in messages. */
  code: string
  /** "[微笑]": what is shown where no picture can be (abstracts, push texts). */
  name: string
  englishName: string
  file: string
}

export const EMOJI_LIST: readonly Emoji[] = SET.map(([en, zh], index) => ({
  index,
  code: `[KitEmoji_${en}]`,
  name: `[${zh}]`,
  englishName: `[${en}]`,
  file: `emoji_${index}@2x.png`,
}))

const byToken = new Map<string, Emoji>()
for (const emoji of EMOJI_LIST) {
  byToken.set(emoji.code, emoji)
  byToken.set(emoji.name, emoji)
  byToken.set(emoji.englishName, emoji)
}

export function findEmoji(token: string): Emoji | undefined {
  return byToken.get(token)
}

/** The emoji image service: the configured one, else the chosen service line's "/emoji/". */
export function emojiBaseUrl(): string {
  return `${settings.emojiBaseUrl || `${getApiBaseUrl()}/emoji`}/`
}

export function emojiUrl(emoji: Emoji): string {
  return `${emojiBaseUrl()}${emoji.file}`
}

/** Picture of a sticker message: its data names the picture within the sticker service. */
export function stickerUrl(data: string): string {
  const name = data.replace(/[^\w.@-]/g, '')
  return `${emojiBaseUrl()}${/\.\w+$/.test(name) ? name : `${name}@2x.png`}`
}

const BRACKETED = /\[[^[\]]+\]/g

/** Replaces every emoji code by its bracketed Chinese name; other brackets stay. */
export function emojiCodesToNames(text: string): string {
  return text.replace(BRACKETED, (token) => {
    const emoji = byToken.get(token)
    return emoji && token === emoji.code ? emoji.name : token
  })
}

export type TextPiece = { kind: 'text'; text: string } | { kind: 'emoji'; emoji: Emoji; text: string }

/** Splits display text into plain text and emoji pieces for rendering. */
export function splitEmojiText(text: string): TextPiece[] {
  const pieces: TextPiece[] = []
  let last = 0
  for (const match of text.matchAll(BRACKETED)) {
    const emoji = byToken.get(match[0])
    if (!emoji) continue
    const start = match.index ?? 0
    if (start > last) pieces.push({ kind: 'text', text: text.slice(last, start) })
    pieces.push({ kind: 'emoji', emoji, text: match[0] })
    last = start + match[0].length
  }
  if (last < text.length) pieces.push({ kind: 'text', text: text.slice(last) })
  return pieces
}
