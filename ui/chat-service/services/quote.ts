// Quoting: the record of the quoted message that the next text message carries in its
// `cloudCustomData`, in the form every client of the service reads.
import { QUOTED_TYPE, TYPES } from '../constants'
import { store } from '../store'
import type { MergedPayload, Message, QuoteState, TextPayload } from '../types'

/** Version of the quote record's layout. */
const QUOTE_RECORD_VERSION = 1

/** The quoted message's type as a number in the record. */
const QUOTE_TYPE: Record<string, number> = {
  text: QUOTED_TYPE.TEXT,
  custom: QUOTED_TYPE.CUSTOM,
  image: QUOTED_TYPE.IMAGE,
  audio: QUOTED_TYPE.AUDIO,
  video: QUOTED_TYPE.VIDEO,
  file: QUOTED_TYPE.FILE,
  location: QUOTED_TYPE.LOCATION,
  face: QUOTED_TYPE.FACE,
  groupTip: QUOTED_TYPE.GROUP_TIP,
  merged: QUOTED_TYPE.MERGED,
}
/** What stands for a quoted message without text of its own. */
const QUOTE_ABSTRACT: Record<string, string> = {
  custom: '[自定义消息]',
  image: '[图片]',
  audio: '[语音]',
  video: '[视频]',
  file: '[文件]',
  face: '[表情]',
}

function quoteRecord(quoted: Message): Record<string, unknown> {
  const abstract =
    quoted.type === TYPES.MSG_TEXT
      ? (quoted.payload as TextPayload).text
      : quoted.type === TYPES.MSG_MERGER
        ? (quoted.payload as MergedPayload).title
        : (QUOTE_ABSTRACT[quoted.type] ?? '')
  return {
    messageReply: {
      messageAbstract: abstract,
      messageSender: quoted.nick || quoted.from,
      messageID: quoted.ID,
      messageType: QUOTE_TYPE[quoted.type] ?? 0,
      messageTime: quoted.time,
      messageSequence: quoted.sequence,
      version: QUOTE_RECORD_VERSION,
    },
  }
}

/** `cloudCustomData` with the record of the message being quoted, if one is. */
export function withQuote(cloudCustomData: string | undefined): string | undefined {
  const quote = store.getData('chat', 'quoteMessage') as QuoteState | Record<string, never>
  if (!quote || !('message' in quote) || !quote.message) return cloudCustomData
  let base: Record<string, unknown> = {}
  if (cloudCustomData) {
    try {
      base = JSON.parse(cloudCustomData) as Record<string, unknown>
    } catch {
      base = {}
    }
  }
  return JSON.stringify({ ...base, ...quoteRecord(quote.message) })
}
