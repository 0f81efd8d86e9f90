/** The `message` of whatever was thrown, or the empty string when it has none worth showing. */
export const errorText = (error: unknown): string =>
  error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string'
    ? (error as { message: string }).message
    : ''
