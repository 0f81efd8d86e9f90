// Sending an image, video, file or voice message: shown at once as pending, uploaded over HTTP
// with progress, then sent with the address the upload answered.
import { CHAT_ERROR, TYPES } from '../constants'
import { outbox, session, timeline } from '../engine/chatEngine'
import { chatError, toChatError } from '../errors'
import { uploadFile, type UploadedFile, type UploadSource } from '../upload'
import { store } from '../store'
import type { AudioPayload, FilePayload, ImagePayload, Message, VideoPayload } from '../types'
import { requireTarget, type SendExtras, type SendOptions } from './messageSending'

export type MediaKind = 'image' | 'video' | 'file' | 'audio'
export type FileSend = SendOptions<{ file: UploadSource }> & { onProgress?: (p: number) => void }
type MediaSend = FileSend & { payload: { file: UploadSource; second?: number } }

function imageFormatOf(mime: string): number {
  if (/jpe?g/i.test(mime)) return TYPES.IMAGE_FORMAT_JPG
  if (/gif/i.test(mime)) return TYPES.IMAGE_FORMAT_GIF
  if (/png/i.test(mime)) return TYPES.IMAGE_FORMAT_PNG
  if (/bmp/i.test(mime)) return TYPES.IMAGE_FORMAT_BMP
  return TYPES.IMAGE_FORMAT_UNKNOWN
}

async function imageSize(file: Blob): Promise<{ width: number; height: number }> {
  const make = (
    globalThis as { createImageBitmap?: (b: Blob) => Promise<{ width: number; height: number; close?: () => void }> }
  ).createImageBitmap
  if (!make) return { width: 0, height: 0 }
  try {
    const bitmap = await make(file)
    const size = { width: bitmap.width, height: bitmap.height }
    bitmap.close?.()
    return size
  } catch {
    return { width: 0, height: 0 }
  }
}

/** What the pending message shows while the file uploads. */
function placeholderPayload(kind: MediaKind, file: UploadSource, second: number | undefined): Message['payload'] {
  switch (kind) {
    case 'image':
      return { uuid: '', imageFormat: imageFormatOf(file.type), imageInfoArray: [] } satisfies ImagePayload
    case 'video':
      return videoPayload(file, { uuid: '', url: '', size: file.size })
    case 'file':
      return { uuid: '', fileName: file.name ?? 'file', fileUrl: '', fileSize: file.size } satisfies FilePayload
    case 'audio':
      return { uuid: '', url: '', second: second ?? 0, size: file.size } satisfies AudioPayload
  }
}

function videoPayload(file: UploadSource, uploaded: Pick<UploadedFile, 'uuid' | 'url' | 'size'>): VideoPayload {
  return {
    videoUUID: uploaded.uuid,
    videoUrl: uploaded.url,
    remoteVideoUrl: uploaded.url,
    videoFormat: file.type,
    videoSecond: 0,
    videoSize: uploaded.size,
    snapshotUUID: '',
    snapshotUrl: '',
    snapshotWidth: 0,
    snapshotHeight: 0,
  }
}

/** The payload that points at the uploaded file. */
async function uploadedPayload(
  kind: MediaKind,
  file: UploadSource,
  uploaded: UploadedFile,
  second: number | undefined,
): Promise<Message['payload']> {
  switch (kind) {
    case 'image': {
      const { width, height } = await imageSize(file)
      const info = { url: uploaded.url, width, height, size: uploaded.size }
      return {
        uuid: uploaded.uuid,
        imageFormat: imageFormatOf(file.type),
        // One uploaded picture stands for every size.
        imageInfoArray: [TYPES.IMG_ORIGIN, TYPES.IMG_BIG, TYPES.IMG_THUMB].map((type) => ({ type, ...info })),
      }
    }
    case 'video':
      return videoPayload(file, uploaded)
    case 'audio':
      return { uuid: uploaded.uuid, url: uploaded.url, second: second ?? 0, size: uploaded.size }
    case 'file':
      return { uuid: uploaded.uuid, fileName: file.name ?? 'file', fileUrl: uploaded.url, fileSize: uploaded.size }
  }
}

export async function sendMedia(kind: MediaKind, options: MediaSend, extras?: SendExtras) {
  requireTarget(options)
  const file = options.payload?.file
  if (!(file instanceof Blob)) throw chatError(CHAT_ERROR.FILE_MISSING, 'No file was given to send.')
  const limit = store.getData('application', 'maxUploadBytes')
  if (file.size > limit) throw chatError(CHAT_ERROR.FILE_TOO_LARGE, `The file is larger than ${limit} bytes.`)
  if (kind === 'image' && !/^image\//.test(file.type)) {
    throw chatError(CHAT_ERROR.INVALID_IMAGE, 'The chosen file is not an image.')
  }
  const second = options.payload.second
  const model = timeline.draft({
    to: options.to,
    conversationType: options.conversationType,
    type: kind,
    payload: placeholderPayload(kind, file, second),
    cloudCustomData: options.cloudCustomData,
    needReadReceipt: options.needReadReceipt,
  })
  timeline.showPending(model)
  let uploaded: UploadedFile
  try {
    uploaded = await uploadFile(file, session.uploadCredentials(), (p) => {
      timeline.setProgress(model.ID, p)
      options.onProgress?.(p)
    })
  } catch (err) {
    const e = toChatError(err)
    timeline.replace(model.with({ status: 'fail', errorCode: e.code }))
    throw e
  }
  const ready = model.with({ payload: await uploadedPayload(kind, file, uploaded, second), progress: 1 })
  timeline.replace(ready)
  return outbox.send(ready, extras?.offlinePushInfo)
}
