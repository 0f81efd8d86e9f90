// What the message menu does: which entries a message offers and the actions behind them.
import { CHAT_ERROR, KitChatService, KitStore, TYPES } from '@/chat-service'
import type { Conversation, Message, MessageModel, TextPayload } from '@/chat-service'
import { t } from '@/i18n'
import { toast } from '@/kit/toast'
import { decryptBubbleText, decryptText } from '../crypto/textCipher'
import { downloadChatFile, fileNameFromUrl, isDesktopHost } from '../shared/download'
import { isCallSignal } from './messageRules'
import { mergedAbstractList, mergedTitle } from '../shared/merged'
import { isStreaming, robotData, robotText, stopRequestData, type RobotData } from '../shared/robot'
import { offlinePushInfo } from '../shared/offlinePush'

export type MenuEntry = 'open' | 'copy' | 'revoke' | 'delete' | 'forward' | 'quote' | 'convert' | 'multiSelect'

export function menuEntries(message: Message, isRobotConversation: boolean): MenuEntry[] {
  if (message.hasRiskContent) return []
  const ok = message.status === 'success'
  const isRobotMessage = !!robotData(message)
  const entries: MenuEntry[] = []
  if (([TYPES.MSG_FILE, TYPES.MSG_VIDEO, TYPES.MSG_IMAGE] as string[]).includes(message.type)) entries.push('open')
  if (message.type === TYPES.MSG_TEXT || isRobotMessage) entries.push('copy')
  if (message.flow === 'out' && ok) entries.push('revoke')
  if (ok) entries.push('delete', 'forward')
  if (ok && !isCallSignal(message)) entries.push('quote')
  if (message.type === TYPES.MSG_AUDIO && ok) entries.push('convert')
  if (ok) entries.push('multiSelect')
  // A robot conversation offers only copy, delete and forward.
  return isRobotConversation ? entries.filter((e) => e === 'copy' || e === 'delete' || e === 'forward') : entries
}

/** Asks the robot `robotUserID` to stop the answer it is streaming. */
export async function stopRobotAnswer(robotUserID: string, answer: RobotData): Promise<void> {
  try {
    await KitChatService.sendCustomMessage({
      to: robotUserID,
      conversationType: TYPES.CONV_C2C,
      payload: { data: stopRequestData(answer), description: '', extension: '' },
    })
  } catch (err) {
    console.warn('[chat] stop robot answer:', err)
  }
}

export function streamingGuard(message: Message): boolean {
  if (isStreaming(robotData(message))) {
    toast.warning(t('KitChat.robotStreaming'))
    return true
  }
  return false
}

export async function openMessageFile(message: Message): Promise<void> {
  const content = (message as MessageModel).getMessageContent()
  let url = ''
  let fallback = 'file'
  if (content.type === 'file') {
    url = content.url
    fallback = content.name || 'file'
  } else if (content.type === 'video') {
    url = content.url
    fallback = 'video.mp4'
  } else if (content.type === 'image') {
    url = content.url
    fallback = 'image.jpg'
  }
  if (!url) return
  if (!isDesktopHost()) {
    window.open(url, '_blank', 'noopener')
    return
  }
  await downloadChatFile(url, fileNameFromUrl(url, fallback)).catch(() => undefined)
}

export function copyTextOf(message: Message): string {
  const robot = robotData(message)
  const raw = robot ? robotText(robot) : String((message.payload as TextPayload).text ?? '')
  return decryptBubbleText(raw.trim()) === raw.trim() ? raw : decryptBubbleText(raw.trim())
}

export async function copyMessage(message: Message, selection: { html: string; text: string } | null): Promise<void> {
  const text = copyTextOf(message)
  try {
    if (selection && (selection.html || selection.text)) {
      if (selection.html && typeof ClipboardItem !== 'undefined') {
        await navigator.clipboard.write([
          new ClipboardItem({
            'text/html': new Blob([selection.html], { type: 'text/html' }),
            'text/plain': new Blob([selection.text], { type: 'text/plain' }),
          }),
        ])
      } else {
        await navigator.clipboard.writeText(selection.text)
      }
    } else {
      await navigator.clipboard.writeText(text)
    }
    toast.success(t('KitChat.copySuccess'))
  } catch {
    // Older web views refuse the clipboard API; the copy command still works there.
    const area = document.createElement('textarea')
    area.value = selection?.text || text
    area.style.position = 'fixed'
    area.style.opacity = '0'
    document.body.appendChild(area)
    area.select()
    let copied = false
    try {
      copied = document.execCommand('copy')
    } catch {
      copied = false
    }
    area.remove()
    if (copied) toast.success(t('KitChat.copySuccess'))
    else toast.error(t('KitChat.copyUnsupported'))
  }
}

export async function revokeMessage(message: Message): Promise<void> {
  try {
    await (message as MessageModel).revokeMessage()
  } catch (err) {
    const code = (err as { code?: number }).code
    if (code === CHAT_ERROR.REVOKE_TIME_LIMIT || code === CHAT_ERROR.REVOKE_NOT_ALLOWED) toast.error(t('KitChat.revokeTimeLimit'))
  }
}

export async function deleteMessage(message: Message): Promise<void> {
  try {
    await (message as MessageModel).deleteMessage()
  } catch (err) {
    console.warn('[chat] delete message:', err)
  }
}

const voiceTextCache = new Map<string, string>()

export async function convertVoice(message: Message): Promise<{ text?: string; error?: string }> {
  const cached = voiceTextCache.get(message.ID)
  if (cached !== undefined) return { text: cached }
  try {
    const { data } = await KitChatService.convertVoiceToText({ message })
    voiceTextCache.set(message.ID, data.result)
    return { text: data.result }
  } catch (err) {
    return { error: (err as { message?: string }).message ?? String(err) }
  }
}

/**
 * Forwards messages to conversations, one by one or merged. Encrypted texts go out as their plain
 * text; the local messages keep their ciphertext.
 */
export async function forwardMessages(
  targets: Conversation[],
  messageIDs: string[],
  merged: boolean,
  receiptsOn: boolean,
): Promise<void> {
  const messages = messageIDs
    .map((id) => KitStore.getMessageModel(id))
    .filter((m): m is MessageModel => !!m)
    .sort((a, b) => a.time - b.time || a.sequence - b.sequence)
  if (!targets.length || !messages.length) {
    toast.error(t('KitChat.noMessageSelected'))
    return
  }
  const plain = messages.map((m) =>
    m.type === TYPES.MSG_TEXT ? m.with({ payload: { text: decryptText((m.payload as TextPayload).text) } }) : m,
  )
  const first = plain[0]!
  const isGroup = first.conversationType === TYPES.CONV_GROUP
  const current = KitStore.getData('conversation', 'currentConversation')
  const peerName = current?.userProfile?.nick || current?.userProfile?.userID || first.conversationID.slice(3)
  const title = merged ? mergedTitle(plain, isGroup, peerName) : undefined
  const me = KitStore.getData('user', 'userProfile')
  const results = await Promise.allSettled(
    targets.map((target) => {
      const toGroup = target.type === TYPES.CONV_GROUP
      const description = t('KitChat.labelMerged')
      return KitChatService.sendForwardMessage([target], plain, {
        needMerge: merged,
        title,
        offlinePushInfo: offlinePushInfo({
          title: toGroup ? target.groupProfile?.name || target.groupProfile?.groupID : me?.nick || me?.userID,
          description,
          sender: toGroup ? target.groupProfile?.groupID : me?.userID,
          nickName: me?.nick ?? '',
          toGroup,
        }),
        params: { needReadReceipt: receiptsOn },
      })
    }),
  )
  const failure = results.find((r): r is PromiseRejectedResult => r.status === 'rejected')
  if (failure) {
    const err = failure.reason as { code?: number; message?: string }
    toast.error(err?.code === CHAT_ERROR.SENSITIVE_TEXT ? t('KitChat.forwardSensitive') : (err?.message ?? String(err)))
  }
}

export { mergedAbstractList }
