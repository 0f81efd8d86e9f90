// The friend remark's length rule: the chat service stores at most 96 bytes, counting every
// character beyond Latin-1 as two.
export const MAX_REMARK_BYTES = 96

export function remarkBytes(remark: string): number {
  let bytes = 0
  for (const ch of remark) bytes += (ch.codePointAt(0) ?? 0) > 0xff ? 2 : 1
  return bytes
}

export const isRemarkTooLong = (remark: string): boolean => remarkBytes(remark) > MAX_REMARK_BYTES
