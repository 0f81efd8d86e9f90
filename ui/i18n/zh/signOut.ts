// Why the user is back on the login page after the service signed them out.
export default {
  'SignOut.elsewhere': '您的账号已在其他设备登录，当前设备已下线。如非本人操作，请及时修改密码。',
  'SignOut.expired': '登录已过期，请重新登录。',
  'SignOut.credentialsChanged': '账号密码已修改，请使用新密码重新登录。',
  'SignOut.chatLost': '与聊天服务的连接已断开，请重新登录。',
  'SignOut.forced': '您已被强制下线，请重新登录。',
  'SignOut.dismiss': '知道了',
}
