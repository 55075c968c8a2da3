-- The tables the service reads, for SQL Server (the suite's schema, with the
-- keys and indexes the service's queries use). Texts are national-character
-- columns; the database's collation decides letter case (the suite's servers
-- ignore it). Each statement ends with a semicolon at the end of a line.
IF OBJECT_ID(N'CD_MEMBER', N'U') IS NULL CREATE TABLE CD_MEMBER (
  K_MEMBERID INT IDENTITY(1,1) PRIMARY KEY,
  MEMBERID NVARCHAR(100) NOT NULL UNIQUE,
  PASSWD NVARCHAR(100),
  MEMBERNAME NVARCHAR(200)
);
IF OBJECT_ID(N'CD_Group', N'U') IS NULL CREATE TABLE CD_Group (
  K_GroupID INT IDENTITY(1,1) PRIMARY KEY,
  K_GroupID_P INT NOT NULL DEFAULT 0,
  GroupName NVARCHAR(200),
  Depth INT NOT NULL DEFAULT 0,
  Position INT NOT NULL DEFAULT 0,
  IsGuestGroup INT NOT NULL DEFAULT 0
);
IF OBJECT_ID(N'CD_RELATION', N'U') IS NULL CREATE TABLE CD_RELATION (
  K_MEMBERID INT NOT NULL,
  K_GROUPID INT NOT NULL,
  PRIMARY KEY (K_MEMBERID, K_GROUPID)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_CD_RELATION_GROUP') CREATE INDEX IX_CD_RELATION_GROUP ON CD_RELATION (K_GROUPID);
IF OBJECT_ID(N'CD_Server', N'U') IS NULL CREATE TABLE CD_Server (
  CryptType INT
);
IF OBJECT_ID(N'CB_Folder', N'U') IS NULL CREATE TABLE CB_Folder (
  K_FolderID INT IDENTITY(1,1) PRIMARY KEY,
  FolderPath NVARCHAR(850) NOT NULL
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_CB_Folder_Path') CREATE INDEX IX_CB_Folder_Path ON CB_Folder (FolderPath);
IF OBJECT_ID(N'CB_UserAuthority', N'U') IS NULL CREATE TABLE CB_UserAuthority (
  K_FolderID INT NOT NULL,
  K_MemberID INT NOT NULL,
  Authority NVARCHAR(1) NOT NULL,
  PRIMARY KEY (K_FolderID, K_MemberID)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_CB_UserAuthority_Member') CREATE INDEX IX_CB_UserAuthority_Member ON CB_UserAuthority (K_MemberID);
IF OBJECT_ID(N'CB_GroupAuthority', N'U') IS NULL CREATE TABLE CB_GroupAuthority (
  K_FolderID INT NOT NULL,
  K_GroupID INT NOT NULL,
  Authority NVARCHAR(1) NOT NULL,
  PRIMARY KEY (K_FolderID, K_GroupID)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_CB_GroupAuthority_Group') CREATE INDEX IX_CB_GroupAuthority_Group ON CB_GroupAuthority (K_GroupID);
IF OBJECT_ID(N'Log_System', N'U') IS NULL CREATE TABLE Log_System (
  K_LogID INT IDENTITY(1,1) PRIMARY KEY,
  WriteDate DATETIME NOT NULL DEFAULT GETDATE(),
  ServiceName NVARCHAR(100),
  LogText NVARCHAR(4000)
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_Log_System_WriteDate') CREATE INDEX IX_Log_System_WriteDate ON Log_System (WriteDate);
-- The service's own: the group version every instance on the database polls,
-- raised by a change of CD_Group (no row reads as 0).
IF OBJECT_ID(N'CD_GroupVersion', N'U') IS NULL CREATE TABLE CD_GroupVersion (
  Version INT NOT NULL DEFAULT 0
);
