/** Local storage key of the session record. */
export const LOGIN_INFO_KEY = 'morvalen_login_info'
/** The chat kit's own key; the interface never writes it but removes it at every sign-out. */
export const CHAT_KIT_USER_INFO_KEY = 'ChatKit-userInfo'
